/*
 * Checks for a pending break before it answers, so a signal wins over the fixed Y.
 */
#include "dry_run/dry_run_console.h"

namespace dorozov {

KeyboardLine DryRunConsole::ReadLine(std::size_t) {
  if (signals_.TakeBreakRequest()) return KeyboardLine{{}, KeyboardLine::End::kBreak};
  return KeyboardLine{"Y", KeyboardLine::End::kEnter};
}

}  // namespace dorozov
