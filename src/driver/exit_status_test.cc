// How the built program's runs end for a script that started them: the
// exit status after a signal from outside, after output that could not be
// written, and the lines on standard error and standard output that a
// fatal or break end leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "testing/fixtures.h"
#include "testing/spawned_program.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// A store that an answered run compacts, and what the run leaves of it.
struct FinishedStore {
  TempDir pristine;
  Tree finished;
};

const FinishedStore& SharedStore() {
  static FinishedStore* store = [] {
    auto* made = new FinishedStore;
    BuildStore(made->pristine.path(),
               GenerateStore({.entries = 2000, .dead = 0.1, .renumbered = 0.5, .seed = 11}));
    TempDir first;
    fs::copy(made->pristine.path(), first / "store", fs::copy_options::recursive);
    const ProgramResult run = RunInStore(first / "store", "Y");
    if (run.exit_code != 0) throw std::runtime_error("uninterrupted run failed:\n" + run.output);
    made->finished = SnapshotTree(first / "store");
    return made;
  }();
  return *store;
}

// Reads the run's output up to the line before the question. The question
// goes out with it, just before the wait for the answer.
void ReadToQuestion(SpawnedProgram& program) {
  for (std::string line = program.ReadOutputLine(); !line.empty();
       line = program.ReadOutputLine()) {
    if (line.find("中断すると") != std::string::npos) return;
  }
  FAIL() << "the run ended before its question";
}

// SIGTERM and SIGHUP at the question stop the run before anything changed
// and end it with the shell's status for the signal, never 0: a script's
// next step must not take a killed run for a success. SIGTERM gets the
// break end ("*Break*" on a line of its own, no key wait); SIGHUP is a
// terminal gone, so the question has no more input.
TEST(ExitStatusTest, SignalFromOutsideAtTheQuestion) {
  struct Case {
    int signal_number;
    int exit_code;
    std::string shown;
  };
  const Case cases[] = {
      {SIGTERM, 143, "*Break*\n"},
      {SIGHUP, 129, "\nInput past end of file in line "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    const Tree before = SnapshotTree(dir.path());
    SpawnedProgram program({.directory = dir.path(), .keep_input_open = true, .output_pipe = true});
    ReadToQuestion(program);
    bool already_ended = false;
    const ProgramEnd end = program.Kill(c.signal_number, &already_ended);
    ASSERT_FALSE(already_ended);
    std::string rest;
    for (std::string line = program.ReadOutputLine(); !line.empty();
         line = program.ReadOutputLine())
      rest += line;
    EXPECT_TRUE(end.exited) << Describe(end);
    EXPECT_EQ(end.exit_code, c.exit_code);
    EXPECT_NE(rest.find(c.shown), std::string::npos) << rest;
    EXPECT_TRUE(rest.ends_with("\n")) << rest;
    EXPECT_EQ(rest.find("Hit any key"), std::string::npos) << rest;
    EXPECT_EQ(SnapshotTree(dir.path()), before);
  }
}

// SIGTERM while the master script renames: the run finishes the store as
// an uninterrupted run would, then still says it was told to end.
TEST(ExitStatusTest, SignalDuringTheCompletionFinishesFirst) {
  const FinishedStore& reference = SharedStore();
  int landed = 0;
  for (int attempt = 0; attempt < 5 && landed == 0; ++attempt) {
    TempDir dir;
    const std::string store = dir / "store";
    fs::copy(reference.pristine.path(), store, fs::copy_options::recursive);
    SpawnedProgram program({.directory = store, .input = "Y\n"});
    while (!fs::exists(store + "/SYS/RENUMBER.RUN") && !program.Poll()) {
    }
    bool already_ended = false;
    const ProgramEnd end = program.Kill(SIGTERM, &already_ended);
    if (already_ended) continue;
    ++landed;
    EXPECT_TRUE(end.exited) << Describe(end);
    EXPECT_EQ(end.exit_code, 143);
    EXPECT_EQ(SnapshotTree(store), reference.finished) << "the store is not finished";
  }
  EXPECT_EQ(landed, 1) << "every run ended before the signal";
}

// A dry run stopped by a signal ends with the shell's status for it, the
// break key's SIGINT included, so that no stop passes for a report.
TEST(ExitStatusTest, DryRunStoppedBySignal) {
  const FinishedStore& reference = SharedStore();
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    int landed = 0;
    // A dry run of the shared store takes only some tens of milliseconds:
    // the first delays are tried a millisecond apart.
    for (int delay_ms = 1; delay_ms <= 320 && landed == 0; delay_ms += delay_ms < 60 ? 1 : 20) {
      TempDir scratch;
      SpawnedProgram program({.arguments = {"--dry-run"},
                              .directory = reference.pristine.path(),
                              .environment = {"TMPDIR=" + scratch.path()},
                              .output_pipe = true});
      std::this_thread::sleep_until(program.started() + std::chrono::milliseconds(delay_ms));
      bool already_ended = false;
      const ProgramEnd end = program.Kill(signal_number, &already_ended);
      const std::string first = program.ReadOutputLine() + program.ReadOutputLine();
      // Before its handlers are in place the signal ends the process.
      if (already_ended || !end.exited) continue;
      if (first.find("stopped by the break key") == std::string::npos) continue;
      ++landed;
      EXPECT_EQ(end.exit_code, 128 + signal_number);
    }
    EXPECT_EQ(landed, 1) << "no signal landed while the dry run worked";
  }
}

// Runs `command_line` (the built program and its arguments, then shell
// redirections) in `dir` through the shell, answered Y.
ProgramResult RunRedirected(const std::string& dir, const std::string& command_line) {
  return RunHeadless({.program = "/bin/sh",
                      .directory = dir,
                      .arguments = {"-c", "exec " + std::string(DOROZOV_BINARY) + command_line},
                      .input = "Y\n"});
}

// Output that cannot be written ends a run that would have ended with 0
// with 1 and one line on standard error; a run that compacted the store
// finishes it first, and a fatal end keeps its 255.
TEST(ExitStatusTest, OutputThatCannotBeWritten) {
  struct Case {
    std::string command_line;
    int exit_code;
    std::string reason;  // what the line on standard error ends with
    bool finished;       // the store is compacted
  };
  const Case cases[] = {
      {" --help >/dev/full", 1, "No space left on device", false},
      {" --version >/dev/full", 1, "No space left on device", false},
      {" --help >&-", 1, "Bad file descriptor", false},
      {" --dry-run >/dev/full", 1, "No space left on device", false},
      {" --dry-run >&-", 1, "Bad file descriptor", false},
      {" >/dev/full", 1, "No space left on device", true},
      {" >&-", 1, "Bad file descriptor", true},
  };
  const FinishedStore& reference = SharedStore();
  for (const Case& c : cases) {
    SCOPED_TRACE("dorozov" + c.command_line);
    TempDir dir;
    const std::string store = dir / "store";
    fs::copy(reference.pristine.path(), store, fs::copy_options::recursive);
    const Tree before = SnapshotTree(store);
    const ProgramResult result = RunRedirected(store, c.command_line);
    EXPECT_EQ(result.exit_code, c.exit_code);
    const std::string line = "dorozov: cannot write standard output: " + c.reason + "\n";
    EXPECT_NE(result.errors.find(line), std::string::npos) << result.errors;
    EXPECT_EQ(SnapshotTree(store), c.finished ? reference.finished : before);
  }
  TempDir dir;
  const ProgramResult fatal = RunRedirected(dir.path(), " >/dev/full");
  EXPECT_EQ(fatal.exit_code, 255) << "no CONFIG.DAT: the fatal end keeps its status";
}

// A fatal end says what ended it in one line on standard error as well as
// in the report on standard output, with the path it is about.
TEST(ExitStatusTest, FatalEndOnStandardError) {
  struct Case {
    std::string name;
    std::string config;  // CONFIG.DAT's bytes; none when empty
    std::string line;
  };
  const Case cases[] = {
      {"no CONFIG.DAT", "", "dorozov: File not found (CONFIG.DAT)\n"},
      {"CONFIG.DAT without its markers", "$ nothing\r\n",
       "dorozov: Input past end of file (CONFIG.DAT)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.config.empty()) WriteFileBytes(dir / "CONFIG.DAT", c.config);
    const ProgramResult result = RunInStore(dir.path(), "Y");
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_TRUE(result.errors.starts_with(c.line)) << result.errors;
    EXPECT_NE(result.output.find(" in line No line number in module DOROZOV  at address "),
              std::string::npos)
        << result.output;
  }
}

// A second run while another holds the store's lock is told so, with the
// holder's process, and changes nothing.
TEST(ExitStatusTest, HeldLockNamesItsHolder) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  const Tree before = SnapshotTree(dir.path());
  const int held = open((dir / "SYS").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const ProgramResult result = RunInStore(dir.path(), "Y");
  close(held);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_NE(result.output.find("Permission denied in line"), std::string::npos) << result.output;
  const std::string holder =
      "another run holds the lock on this store (process " + std::to_string(getpid()) + ")\n";
  EXPECT_TRUE(result.errors.starts_with("dorozov: Permission denied (")) << result.errors;
  EXPECT_NE(result.errors.find(holder), std::string::npos) << result.errors;
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

// A break ends the output with a line end, so that the shell's prompt
// begins a line of its own.
TEST(ExitStatusTest, BreakEndsItsLine) {
  const std::string answers[] = {"\x03", "y\x03"};
  for (const std::string& answer : answers) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    const ProgramResult result = RunHeadless({.directory = dir.path(), .input = answer});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.output.ends_with("*Break*\n")) << result.output;
  }
}

}  // namespace
}  // namespace dorozov::testing
