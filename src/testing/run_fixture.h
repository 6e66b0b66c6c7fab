#pragma once

#include <string>

#include "console/host_console.h"
#include "driver/run_state.h"
#include "files/host_file_services.h"
#include "interpreter/host_command_interpreter.h"

namespace dorozov::testing {

// A run in this process on the real seams: files below `directory` (drives
// without settings are that directory), keyboard input from `input`, screen
// output as plain lines into a file.
class InProcessRun {
 public:
  explicit InProcessRun(const std::string& directory, const std::string& input = "");
  ~InProcessRun();
  InProcessRun(const InProcessRun&) = delete;
  InProcessRun& operator=(const InProcessRun&) = delete;

  RunState& run() { return *run_; }
  HostFileServices& files() { return *files_; }
  // Everything shown so far, as written to the output.
  std::string Output() const;

 private:
  std::string io_dir_;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::unique_ptr<HostFileServices> files_;
  std::unique_ptr<HostConsole> console_;
  std::unique_ptr<HostCommandInterpreter> interpreter_;
  std::unique_ptr<RunState> run_;
};

}  // namespace dorozov::testing
