#pragma once

#include <optional>
#include <string>

#include "base/text.h"

namespace dorozov {

struct InterpreterOutcome {
  // Lines that left a data file without its new name: failed REN, drive and
  // CD lines, and REN lines skipped because their area could not be entered.
  int unrenamed = 0;
};

// Carries out a command the way the system's command interpreter does.
class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // Runs `command` through `program` with the tail "/C " + command and waits
  // for it. Without a program the built-in interpreter runs it. Raises 5
  // when the program cannot be started, 7 when memory is short.
  virtual InterpreterOutcome Run(const std::optional<Text>& program, const Text& command) = 0;
};

}  // namespace dorozov
