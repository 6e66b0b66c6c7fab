#pragma once

#include <optional>

#include "console/console.h"
#include "files/file_services.h"
#include "files/host_file_services.h"
#include "files/shell_services.h"
#include "interpreter/command_interpreter.h"

namespace dorozov {

// The command interpreter of this host. Without a program the built-in
// batch interpreter carries the command out. With one, the program is run
// as a host program with the arguments "/C" and the command, in the
// program's own environment, and waited for; its exit status is not looked
// at and the outcome counts nothing. A program text with a backslash or a
// drive prefix is a DOS path and is mapped through shell.HostPath; any
// other text is a host path used as it is. Either way a break request left
// pending by the run is cleared afterwards.
// The host path of the interpreter program `program` names: a DOS path
// (with a backslash or a drive prefix) mapped through `shell`, any other
// text as it is. Raises 5 when a DOS path has no host counterpart.
std::string InterpreterProgramPath(ShellServices& shell, const Text& program);

class HostCommandInterpreter final : public CommandInterpreter {
 public:
  HostCommandInterpreter(FileServices& files, ShellServices& shell, Console& console);
  // Both seams from the host's own file services.
  HostCommandInterpreter(HostFileServices& files, Console& console)
      : HostCommandInterpreter(files, files, console) {}

  // Raises 5 when the program cannot be started (missing, not executable,
  // a DOS path with no host counterpart), 7 when memory is short.
  InterpreterOutcome Run(const std::optional<Text>& program, const Text& command) override;

 private:
  FileServices& files_;
  ShellServices& shell_;
  Console& console_;
};

}  // namespace dorozov
