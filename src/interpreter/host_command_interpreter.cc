/*
 * Carries out a command through the built-in batch runner or by starting a host program. For a
 * host program, a DOS path is mapped first, then the console is suspended, the child is started
 * and waited for, and the console resumes.
 */
#include "interpreter/host_command_interpreter.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "interpreter/batch_interpreter.h"

extern char** environ;

namespace dorozov {
namespace {

// "B:X" counts as a DOS path through its drive letter; "1:X" and an empty text do not.
bool IsDosPath(const Text& program) {
  if (program.find('\\') != Text::npos) return true;
  if (program.size() < 2 || program[1] != ':') return false;
  const char c = program[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Starts `path` with argv {path, "/C", command} and waits for it to end.
// The terminal is handed over for the time it runs.
void RunHostProgram(Console& console, const std::string& path, const Text& command) {
  // The argument array takes writable pointers, so these local copies must live until the spawn
  // call returns.
  std::string arg0 = path;
  std::string arg1 = "/C";
  std::string arg2 = command;
  std::vector<char*> argv{arg0.data(), arg1.data(), arg2.data(), nullptr};

  console.Suspend();
  pid_t pid = 0;
  const int failure = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error code. No child exists to wait for, but the console must be
  // resumed before the throw.
  if (failure != 0) {
    console.Resume();
    throw RunError(failure == ENOMEM ? kOutOfMemory : kIllegalFunctionCall);
  }
  int status = 0;
  // A signal such as a break can interrupt the wait. Without the retry the console would resume
  // while the child still uses the terminal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  console.Resume();
}

}  // namespace

std::string InterpreterProgramPath(ShellServices& shell, const Text& program) {
  if (!IsDosPath(program)) return program;
  try {
    return shell.HostPath(program);
  } catch (const RunError&) {
    throw RunError(kIllegalFunctionCall);
  }
}

HostCommandInterpreter::HostCommandInterpreter(FileServices& files, ShellServices& shell,
                                               Console& console)
    : files_(files), shell_(shell), console_(console) {}

InterpreterOutcome HostCommandInterpreter::Run(const std::optional<Text>& program,
                                               const Text& command) {
  InterpreterOutcome outcome;
  if (!program) {
    outcome = RunBatch(files_, shell_, console_, command);
  } else {
    RunHostProgram(console_, InterpreterProgramPath(shell_, *program), command);
  }
  // A break pressed while the script ran must not end the program now.
  console_.TakeBreakRequest();
  return outcome;
}

}  // namespace dorozov
