// The whole program in a real 80 x 25 terminal, as a person sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/fixtures.h"
#include "testing/tmux_session.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// With `quiet_errors` standard error is dropped: the summary written there
// after the screen is given back would scroll the screen.
std::vector<std::string> InStore(const TempDir& dir, bool quiet_errors = false) {
  return {"cd '" + dir.path() + "' && exec '" DOROZOV_BINARY "'" +
          std::string(quiet_errors ? " 2>/dev/null" : "")};
}

// The key wait discards what is typed during its pause, so keep typing a
// key until the program has ended.
bool PressKeyUntilExit(TmuxSession& tmux, const std::string& key) {
  for (int i = 0; i < 50; ++i) {
    tmux.SendText(key);
    if (tmux.WaitForExit(std::chrono::milliseconds(200))) return true;
  }
  return false;
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(ProgramInTerminalTest, MissingConfigurationReportAndKeyWait) {
  TempDir dir;
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_EQ(tmux.Row(2), kBanner2);
  EXPECT_EQ(tmux.Row(3), "");
  EXPECT_EQ(tmux.Row(4), kReading);
  EXPECT_EQ(tmux.Row(5), "");
  EXPECT_TRUE(StartsWith(tmux.Row(6),
                         "File not found in line No line number in module DOROZOV  at address "))
      << tmux.Row(6);
  EXPECT_EQ(tmux.Row(7), "");
  EXPECT_EQ(tmux.Row(8), kHitAnyKey);
  EXPECT_FALSE(tmux.IsDead()) << "waits for a key";
  ASSERT_TRUE(PressKeyUntilExit(tmux, "x")) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 255);
}

TEST(ProgramInTerminalTest, FullDialogueOfARun) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  TmuxSession tmux(InStore(dir, true));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  const std::string warning =
      "ソート開始します。ソート中に中断するとインデックスが狂ってしまう場合がありますので、注意して"
      "ください";
  EXPECT_EQ(tmux.Row(5), FirstCharacters(warning, 40)) << "80 columns of double-byte text";
  EXPECT_EQ(tmux.Row(5) + tmux.Row(6), warning);
  EXPECT_EQ(tmux.Row(7), "");
  EXPECT_EQ(tmux.Row(8), kQuestion);
  tmux.SendText("y");
  ASSERT_TRUE(tmux.WaitForText(kQuestion + "y"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  std::vector<std::string> rows = tmux.Rows();
  EXPECT_EQ(tmux.Row(1), kBanner1) << tmux.Screen();
  EXPECT_EQ(tmux.Row(10), "それでは、ソートを開始します。");
  EXPECT_EQ(tmux.Row(12), "インデックス情報");
  EXPECT_EQ(tmux.Row(14), "インデックス数: 6   始発番号: 1   最終番号: 7   終了平均時間(秒): 0");
  EXPECT_EQ(tmux.Row(17), "ソート中です");
  EXPECT_EQ(tmux.Row(19), "インデックスチェック＆リスティング中");
  EXPECT_EQ(tmux.Row(21), "C>ECHO OFF");
  EXPECT_EQ(tmux.Row(22), "File not found");
  EXPECT_EQ(tmux.Screen().find(kHitAnyKey), std::string::npos) << "a normal end has no key wait";
  EXPECT_NE(tmux.Row(17, true).find("5"), std::string::npos) << "blinking: " << tmux.Row(17, true);
  EXPECT_EQ(tmux.Row(12, true).find("\x1b[5"), std::string::npos) << tmux.Row(12, true);
  EXPECT_TRUE(fs::exists(dir / "AREA0/3.KPX"));
}

TEST(ProgramInTerminalTest, AnswerNEndsQuietly) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("n");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(tmux.Row(8), kQuestion + "n");
  EXPECT_EQ(tmux.Row(9), "");
  EXPECT_EQ(tmux.Screen().find(kHitAnyKey), std::string::npos);
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

// Ctrl+C, and Ctrl+\ which would otherwise quit the process, are the break.
TEST(ProgramInTerminalTest, BreakKeysAfterYAtTheQuestionAreABreak) {
  for (const char* key : {"C-c", "C-\\"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    auto before = SnapshotTree(dir.path());
    TmuxSession tmux(InStore(dir));
    ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
    tmux.SendText("y");
    ASSERT_TRUE(tmux.WaitForText(kQuestion + "y"));
    tmux.SendKeys({key});
    ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
    EXPECT_EQ(tmux.Row(8), kQuestion + "y*Break*");
    EXPECT_EQ(tmux.Row(9), kHitAnyKey);
    ASSERT_TRUE(PressKeyUntilExit(tmux, " "));
    EXPECT_EQ(tmux.ExitStatus(), 0);
    EXPECT_EQ(SnapshotTree(dir.path()), before);
  }
}

TEST(ProgramInTerminalTest, BackspaceEditsTheAnswer) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  TmuxSession tmux(InStore(dir));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("yx");
  tmux.SendKeys({"BSpace", "BSpace"});
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText(kQuestion + "n"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit());
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(SnapshotTree(dir.path()), before) << "the edited answer was n";
}

TEST(ProgramInTerminalTest, TooSmallTerminalEndsWithIllegalFunctionCall) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  TmuxSession::Options options;
  options.rows = 24;
  TmuxSession tmux(InStore(dir), options);
  ASSERT_TRUE(tmux.WaitForText(kHitAnyKey)) << tmux.Screen();
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_TRUE(StartsWith(tmux.Row(4), "Illegal function call in line")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find(kReading), std::string::npos) << "CONFIG.DAT is never read";
  ASSERT_TRUE(PressKeyUntilExit(tmux, "x")) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 255);
  EXPECT_NE(tmux.Screen().find("80 x 25"), std::string::npos) << tmux.Screen();
}

TEST(ProgramInTerminalTest, LongOutputScrollsBelowTheBanner) {
  TempDir dir;
  StoreSpec store;
  for (int n = 1; n <= 40; ++n) {
    store.entries.push_back({.entry_number = std::to_string(n),
                             .status = n == 1 ? "1" : "0",
                             .area = " 0",
                             .has_data = n == 1});
  }
  BuildStore(dir.path(), store);
  TmuxSession tmux(InStore(dir, true));
  ASSERT_TRUE(tmux.WaitForText(kQuestion)) << tmux.Screen();
  tmux.SendText("Y");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForExit()) << tmux.Screen();
  EXPECT_EQ(tmux.ExitStatus(), 0);
  EXPECT_EQ(tmux.Row(1), kBanner1);
  EXPECT_EQ(tmux.Row(2), kBanner2);
  EXPECT_EQ(tmux.Row(24), "File not found") << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find(kReading), std::string::npos) << "scrolled out of the window";
}

// The program on a pseudo-terminal that is its controlling terminal, with
// standard error on a pipe: what it writes to the terminal is seen byte for
// byte, and closing the terminal hangs it up.
class PtyRun {
 public:
  PtyRun(const std::string& directory, const std::vector<std::string>& environment) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const struct winsize size { 25, 80, 0, 0 };
    ioctl(master_, TIOCSWINSZ, &size);
    const std::string terminal = ptsname(master_);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) return;
    std::vector<std::string> variables = environment;
    variables.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int fd = open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(errors[1], 2);
      close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      char* argv[] = {const_cast<char*>(DOROZOV_BINARY), nullptr};
      execve(DOROZOV_BINARY, argv, envp.data());
      _exit(127);
    }
    close(errors[1]);
    errors_ = errors[0];
  }
  ~PtyRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (errors_ >= 0) close(errors_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads the terminal until `text` has appeared after `from` bytes of the
  // output; false after the deadline or the end of the output.
  bool ReadUntil(const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void HangUp() {
    close(master_);
    master_ = -1;
  }
  // Reads all output and waits for the end; the exit status, or -1.
  int Wait() {
    while (master_ >= 0 && ReadSome(10000)) {
    }
    char buffer[4096];
    for (ssize_t got; (got = read(errors_, buffer, sizeof buffer)) > 0;) {
      errors_text_.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_text_; }

 private:
  // False at the end of the terminal's output (every writer gone).
  bool ReadSome(int timeout_ms) {
    struct pollfd watch {
      master_, POLLIN, 0
    };
    if (poll(&watch, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  int errors_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string errors_text_;
};

// Only Enter makes an answer: a "y" followed by a hang-up of the terminal,
// or by the end of redirected input, is input that ran out (error 62), and
// the store stays as it was. The hang-up's SIGHUP gives the status 129.
TEST(ProgramInTerminalTest, AnswerCutShortIsNoGoAhead) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  const auto before = SnapshotTree(dir.path());
  {
    PtyRun run(dir.path(), {"TERM=xterm", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(run.ReadUntil(kQuestion)) << run.output();
    const std::size_t asked = run.output().size();
    run.Type("y");
    ASSERT_TRUE(run.ReadUntil("y", asked)) << "the answer was echoed";
    run.HangUp();
    EXPECT_EQ(run.Wait(), 129) << run.errors();
    EXPECT_EQ(SnapshotTree(dir.path()), before) << "after a hang-up";
  }
  ProgramRun headless{.directory = dir.path(), .input = "y"};
  const ProgramResult result = RunHeadless(headless);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_NE(result.output.find(kQuestion + "y\nInput past end of file in line"), std::string::npos)
      << result.output;
  EXPECT_EQ(SnapshotTree(dir.path()), before) << "after the end of input";
}

// A terminal that cannot place the cursor gets the plain lines of a
// headless run, which reads the answer as a line the terminal echoes.
TEST(ProgramInTerminalTest, TerminalWithoutCursorAddressingRunsWithoutTheScreen) {
  struct Case {
    std::vector<std::string> environment;
    std::string named;
  };
  const Case cases[] = {{{"TERM=dumb", "LC_ALL=C.UTF-8"}, "TERM=dumb"},
                        {{"LC_ALL=C.UTF-8"}, "TERM unset"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    PtyRun run(dir.path(), c.environment);
    ASSERT_TRUE(run.ReadUntil(kQuestion)) << run.output();
    run.Type("n\r");
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << run.output();
    EXPECT_EQ(run.output().rfind(kBanner1 + "\r\n" + kBanner2 + "\r\n", 0), 0u) << run.output();
    EXPECT_NE(run.output().find(kQuestion + "n\r\n"), std::string::npos) << run.output();
    EXPECT_EQ(run.errors(), "dorozov: the terminal (" + c.named +
                                ") cannot place the cursor; running without the screen\n");
  }
}

// Output to a pipe whose reader has gone is lost, and the run goes on to
// its normal end; its status then tells that the output was lost.
TEST(ProgramOutputTest, ReaderThatLeavesEarlyDoesNotEndTheRun) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  // The reader has gone before the program writes anything.
  const std::string script = "cd '" + dir.path() +
                             "' && { sleep 0.2; printf 'Y\\n' | '" DOROZOV_BINARY
                             "' 2>/dev/null; echo $? > status; } | true";
  ASSERT_EQ(std::system(script.c_str()), 0);
  std::ifstream status_file(dir / "status");
  int status = -1;
  status_file >> status;
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(fs::exists(dir / "AREA0/3.KPX")) << "the run was completed";
}

}  // namespace
}  // namespace dorozov::testing
