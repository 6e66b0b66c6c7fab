#include "completion/completion.h"

#include "completion/command_launch.h"
#include "completion/master_script.h"
#include "completion/unfinished_run.h"
#include "driver/check_break.h"
#include "driver/number_rules.h"
#include "driver/run_error.h"
#include "driver/run_state.h"
#include "driver/text_rules.h"

namespace dorozov {

void RunCompletion(RunState& run) {
  CheckBreak(run);
  run.files.CloseAll();
  BuildMasterScript(run);

  const Text& system_dir = run.settings.SystemDir();
  Text drive = system_dir.substr(0, 2);
  Text command = JoinText({system_dir, "\\RENALL"});
  CheckBreak(run);
  // From here on a stop may leave data files renumbered under the old index;
  // the marker makes every later run refuse until the store is set right.
  MarkUnfinishedRun(run);
  InterpreterOutcome outcome = LaunchCommand(run, command);

  run.files.Delete(JoinText({system_dir, "\\RENALL.BAT"}));
  run.files.Delete(JoinText({system_dir, "\\FILES.DAT"}));
  run.files.ChangeDirectory(system_dir);
  run.files.Rename(JoinText({drive, "FILES.TMP"}), JoinText({drive, "FILES.DAT"}));

  // Data files left under their old names do not match the new index: the
  // marker stays.
  if (outcome.unrenamed == 0) {
    ClearUnfinishedRun(run);
    return;
  }
  const bool one = outcome.unrenamed == 1;
  throw RunError(
      kDataFilesNotRenamed,
      std::to_string(outcome.unrenamed) + (one ? " data file could not be given its new name"
                                               : " data files could not be given their new names"));
}

}  // namespace dorozov
