#include "completion/unfinished_run.h"

#include "driver/check_break.h"
#include "driver/run_error.h"
#include "driver/run_state.h"
#include "driver/text_rules.h"

namespace dorozov {

void RefuseUnfinishedRun(RunState& run) {
  CheckBreak(run);
  Text master = JoinText({run.settings.SystemDir(), "\\RENALL.BAT"});
  if (run.files.Exists(master)) {
    throw RunError(kUnfinishedRun,
                   "Unfinished run: RENALL.BAT found in " + run.settings.SystemDir());
  }
}

}  // namespace dorozov
