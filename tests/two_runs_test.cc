// Two runs at once on one store: the first holds the store while it waits
// at the question; the second ends with "Permission denied" and changes
// nothing; the first, answered afterwards, completes normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/fault_run.h"
#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// The built program in `dir`, its standard input the read end of a pipe
// whose write end this object holds, its output in `output_path`.
class WaitingRun {
 public:
  WaitingRun(const std::string& dir, const std::string& output_path) : output_path_(output_path) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
      ::dup2(fds[0], 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::close(fds[1]);
      ::alarm(60);
      const char* argv[] = {DOROZOV_BINARY, nullptr};
      const char* envp[] = {"LANG=C.UTF-8", nullptr};
      ::execve(DOROZOV_BINARY, const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~WaitingRun() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) Wait();
  }

  // Waits until the output holds `text`; false after 20 seconds.
  bool WaitForOutput(const std::string& text) const {
    for (int i = 0; i < 2000; ++i) {
      if (fs::exists(output_path_) && ReadFileBytes(output_path_).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Answer(const std::string& line) {
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("write failed");
    ::close(input_);
    input_ = -1;
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string output_path_;
  pid_t pid_ = -1;
  int input_ = -1;
};

TEST(TwoRunsTest, SecondRunIsRefusedWhileTheFirstHoldsTheStore) {
  TempDir dir;
  TempDir io;
  StoreSpec store = GenerateStore({.entries = 40, .seed = 5});
  BuildStore(dir.path(), store);
  const auto original = SnapshotTree(dir.path());

  WaitingRun first(dir.path(), io / "first.out");
  ASSERT_TRUE(first.WaitForOutput("(Y/N):")) << ReadFileBytes(io / "first.out");

  const ProgramResult second = RunInStore(dir.path(), "Y");
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_TRUE(HasFatalReport(second.output, "Permission denied")) << second.output;
  EXPECT_EQ(SnapshotTree(dir.path()), original) << "the refused run changed the store";

  first.Answer("Y\n");
  EXPECT_EQ(first.Wait(), 0) << ReadFileBytes(io / "first.out");
  const TreeFiles after = ReadTree(dir.path());
  const StoreModel model = StoreModel::FromTree(original);
  std::string why;
  EXPECT_EQ(StageOf(model, after, &why), StoreStage::kFinished) << why;
  EXPECT_TRUE(LostData(model, after).empty());
}

// A second CONFIG.DAT with its own system directory but the first one's
// area directories: its run is refused while the first holds them.
TEST(TwoRunsTest, AStoreSharingTheAreasOfARunningOneIsRefused) {
  TempDir dir;
  TempDir io;
  StoreSpec store = GenerateStore({.entries = 40, .seed = 5});
  BuildStore(dir.path(), store);
  StoreSpec sharing = store;
  sharing.system_dir = "C:\\SYS2";
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "SYS2");
  WriteFileBytes(dir / "other/CONFIG.DAT", ConfigText(sharing));
  fs::copy_file(dir / "SYS/FILES.DAT", dir / "SYS2/FILES.DAT");
  const auto original = SnapshotTree(dir.path());

  WaitingRun first(dir.path(), io / "first.out");
  ASSERT_TRUE(first.WaitForOutput("(Y/N):")) << ReadFileBytes(io / "first.out");
  const ProgramResult second = RunInStore(dir / "other", "Y", {"DOROZOV_DRIVE_C=" + dir.path()});
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_TRUE(HasFatalReport(second.output, "Permission denied")) << second.output;
  EXPECT_EQ(SnapshotTree(dir.path()), original) << "the refused run changed the store";
  first.Answer("N\n");
  EXPECT_EQ(first.Wait(), 0) << ReadFileBytes(io / "first.out");
}

}  // namespace
}  // namespace dorozov::testing
