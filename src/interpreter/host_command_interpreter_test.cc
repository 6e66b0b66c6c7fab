#include "interpreter/host_command_interpreter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "console/host_console.h"
#include "files/host_file_services.h"

namespace dorozov {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

Lines ReadLines(const fs::path& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A program that records its arguments and one environment variable, one a
// line, in argv.txt beside itself, tells its parent about a break, and
// fails; the interpreter must not care about its exit status.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/argv.txt\"\n"
    ": > \"$out\"\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\n"
    "printf '%s\\n' \"$DOROZOV_RECORDER_MARK\" >> \"$out\"\n"
    "kill -INT $PPID\n"
    "exit 3\n";

// Every drive maps to a fresh temporary directory that holds TOOLS/record.sh.
class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dorozov-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "TOOLS");
    recorder_ = root_ / "TOOLS" / "record.sh";
    std::ofstream(recorder_) << kRecorder;
    fs::permissions(recorder_, fs::perms::owner_all);
    std::ofstream(root_ / "TOOLS" / "plain.sh") << kRecorder;
    ASSERT_EQ(setenv("DOROZOV_RECORDER_MARK", "inherited", 1), 0);

    input_fd_ = open("/dev/null", O_RDONLY);
    output_fd_ = open((root_ / "screen.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(input_fd_, 0);
    ASSERT_GE(output_fd_, 0);
    HostFileSettings settings;
    settings.working_directory = root_;
    settings.drive_roots['Q'] = "";  // a drive that does not exist
    files_ = std::make_unique<HostFileServices>(settings);
    console_ = std::make_unique<HostConsole>(input_fd_, output_fd_);
    interpreter_ = std::make_unique<HostCommandInterpreter>(*files_, *console_);
  }

  void TearDown() override {
    interpreter_.reset();
    console_.reset();
    files_.reset();
    close(input_fd_);
    close(output_fd_);
    unsetenv("DOROZOV_RECORDER_MARK");
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path recorder_;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::unique_ptr<HostFileServices> files_;
  std::unique_ptr<HostConsole> console_;
  std::unique_ptr<HostCommandInterpreter> interpreter_;
};

TEST_F(HostProgramTest, RunsTheProgramWithSlashCAndTheCommandAndWaits) {
  struct Case {
    std::string program;
    std::string command;
  };
  const std::vector<Case> cases = {
      {recorder_.string(), "B:\\SYS\\RENALL"},
      // A DOS path, found without regard to case.
      {"B:\\TOOLS\\RECORD.SH", "B:\\SYS\\RENALL"},
      {"\\tools\\Record.sh", "C:\\SYS\\RENALL"},
      // No shell between: the command reaches the program as one argument.
      {recorder_.string(), "B:\\SYS\\RENALL & echo x > y | z; $(false) %PATH% \"q\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("program: " + c.program + ", command: " + c.command);
    fs::remove(root_ / "TOOLS" / "argv.txt");

    const InterpreterOutcome outcome = interpreter_->Run(c.program, c.command);

    EXPECT_EQ(outcome.unrenamed, 0);
    const Lines argv = ReadLines(root_ / "TOOLS" / "argv.txt");
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_TRUE(fs::equivalent(argv[0], recorder_)) << argv[0];
    EXPECT_EQ(argv[1], "/C");
    EXPECT_EQ(argv[2], c.command);
    EXPECT_EQ(argv[3], "inherited");
    // The program's break reached this process; it does not outlive the run.
    EXPECT_FALSE(console_->TakeBreakRequest());
  }
}

TEST_F(HostProgramTest, AProgramThatCannotBeStartedIsAnIllegalFunctionCall) {
  const std::vector<std::string> programs = {
      (root_ / "TOOLS" / "missing.sh").string(),
      (root_ / "TOOLS" / "plain.sh").string(),  // not executable
      (root_ / "TOOLS").string(),               // a directory
      "B:\\TOOLS\\MISSING.SH",
      "Q:\\TOOLS\\RECORD.SH",  // no such drive
      "",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE("program: " + program);
    try {
      interpreter_->Run(program, "B:\\SYS\\RENALL");
      ADD_FAILURE() << "no error raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kIllegalFunctionCall);
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "TOOLS" / "argv.txt"));
}

}  // namespace
}  // namespace dorozov
