#include "run/check_break.h"

#include "base/run_error.h"
#include "run/run_state.h"

namespace dorozov {

void CheckBreak(RunState& run) {
  run.console.Refresh();
  if (run.console.TakeBreakRequest()) throw BreakEnd{};
}

}  // namespace dorozov
