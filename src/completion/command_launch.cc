/*
 * Takes the interpreter's name from the environment strings and hands it, with a command of
 * checked length, to the run's interpreter.
 */
#include "completion/command_launch.h"

#include <string_view>

#include "base/run_error.h"
#include "run/run_state.h"

namespace dorozov {

std::optional<Text> CommandInterpreterName(const std::vector<std::string>& environment) {
  constexpr std::string_view kPrefix = "COMSPEC=";
  for (const std::string& entry : environment) {
    // The match is case-sensitive, and a bare "COMSPEC=" gives an empty name, not nullopt.
    if (std::string_view(entry).substr(0, kPrefix.size()) == kPrefix) {
      return entry.substr(kPrefix.size());
    }
  }
  return std::nullopt;
}

InterpreterOutcome LaunchCommand(RunState& run, const Text& command) {
  if (command.size() > kCommandLimit) throw RunError(kIllegalFunctionCall);
  return run.interpreter.Run(CommandInterpreterName(run.environment), command);
}

}  // namespace dorozov
