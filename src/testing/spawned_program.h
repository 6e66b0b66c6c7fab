#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorozov::testing {

// How a spawned program is started. Standard input is always a pipe: either
// `input` is written to it and it is closed at once, or (keep_input_open)
// the test writes to it later. Standard error goes nowhere.
struct SpawnOptions {
  std::string program;                   // default: the built dorozov
  std::vector<std::string> arguments;    // after the program name
  std::string directory;                 // working directory
  std::vector<std::string> environment;  // "NAME=value", added to PATH, HOME and LANG=C.UTF-8
  std::string input;
  bool keep_input_open = false;
  bool output_pipe = false;        // standard output to a pipe the test reads, else nowhere
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes for the program, -1 for none
};

// How a program ended.
struct ProgramEnd {
  bool exited = false;
  int exit_code = -1;  // when exited
  int signal = 0;      // the signal that ended it, when not exited
};

// One program running in the background. The child starts with default
// signal dispositions and no blocked signals, so a signal it does not
// handle itself ends it. A program still running is killed and reaped on
// destruction.
class SpawnedProgram {
 public:
  explicit SpawnedProgram(const SpawnOptions& options);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  std::chrono::steady_clock::time_point started() const { return started_; }

  // Writes to standard input (keep_input_open) and closes it.
  void WriteInputAndClose(std::string_view bytes);
  // Reads standard output (output_pipe) up to and including the first
  // "\n", or to its end.
  std::string ReadOutputLine();
  void CloseOutput();

  // The end, if the program has ended; does not wait.
  std::optional<ProgramEnd> Poll();
  // Sends `signal` unless the program has already ended, then waits.
  // `already_ended` tells whether it ended before the signal was sent.
  ProgramEnd Kill(int signal, bool* already_ended = nullptr);
  ProgramEnd Wait();
  // Waits at most `limit`, then ends the program with SIGKILL.
  ProgramEnd WaitOrKill(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::optional<ProgramEnd> end_;
  std::chrono::steady_clock::time_point started_;
};

// "exit 3" or "signal 9".
std::string Describe(const ProgramEnd& end);

}  // namespace dorozov::testing
