#pragma once

#include <memory>
#include <string>

#include "console/host_console.h"
#include "files/host_file_services.h"
#include "interpreter/host_command_interpreter.h"
#include "run/run_state.h"
#include "testing/memory_files.h"

namespace dorozov::testing {

// The keyboard and screen of an in-process run: keyboard input from a
// file holding `input`, screen output as plain lines into a file.
class RunScreen {
 public:
  explicit RunScreen(const std::string& input);
  ~RunScreen();
  RunScreen(const RunScreen&) = delete;
  RunScreen& operator=(const RunScreen&) = delete;

  HostConsole& console() { return *console_; }
  // Everything shown so far, as written to the output.
  std::string Output() const;

 private:
  std::string io_dir_;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::unique_ptr<HostConsole> console_;
};

// A run in this process on the real seams: files below `directory` (drives
// without settings are that directory), keyboard and screen as RunScreen.
class InProcessRun {
 public:
  explicit InProcessRun(const std::string& directory, const std::string& input = "");
  InProcessRun(const InProcessRun&) = delete;
  InProcessRun& operator=(const InProcessRun&) = delete;

  RunState& run() { return run_; }
  HostFileServices& files() { return files_; }
  std::string Output() const { return screen_.Output(); }

 private:
  HostFileServices files_;
  RunScreen screen_;
  HostCommandInterpreter interpreter_;
  RunState run_;
};

// A run in this process on files in memory (drive C:, empty until the test
// adds files), with the real console and command interpreter.
class InMemoryRun {
 public:
  explicit InMemoryRun(const std::string& input = "");
  InMemoryRun(const InMemoryRun&) = delete;
  InMemoryRun& operator=(const InMemoryRun&) = delete;

  RunState& run() { return run_; }
  MemoryFiles& files() { return files_; }
  std::string Output() const { return screen_.Output(); }

 private:
  MemoryFiles files_;
  RunScreen screen_;
  HostCommandInterpreter interpreter_;
  RunState run_;
};

}  // namespace dorozov::testing
