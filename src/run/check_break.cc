/*
 * Turns a break reported by the console into a BreakEnd exception.
 */
#include "run/check_break.h"

#include "base/run_error.h"
#include "run/run_state.h"

namespace dorozov {

void CheckBreak(RunState& run) {
  if (run.console.BreakPoint()) throw BreakEnd{};
}

}  // namespace dorozov
