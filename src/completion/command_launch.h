#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interpreter/command_interpreter.h"

namespace dorozov {

struct RunState;

// The longest command the interpreter takes.
inline constexpr std::size_t kCommandLimit = 124;

// The value of the first environment string that begins with "COMSPEC=";
// none means the system's own interpreter.
std::optional<Text> CommandInterpreterName(const std::vector<std::string>& environment);

// Has the command interpreter carry out `command` and waits for it. A
// command longer than 124 characters raises 5 before anything starts.
InterpreterOutcome LaunchCommand(RunState& run, const Text& command);

}  // namespace dorozov
