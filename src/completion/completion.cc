#include "completion/completion.h"

#include "base/run_error.h"
#include "completion/command_launch.h"
#include "completion/completion_journal.h"
#include "completion/finish_completion.h"
#include "completion/master_script.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "text/text_rules.h"

namespace dorozov {

void RunCompletion(RunState& run) {
  CheckBreak(run);
  run.files.CloseAll();
  CompletionPlan plan;
  const AreaScripts scripts = ReadAreaScripts(run, &plan);

  const Text command = JoinText({run.settings.SystemDir(), "\\RENALL"});
  CheckBreak(run);
  // Nothing of the store has changed before the journal is on disk; from
  // then on any stop is finished by the next run, so no break is taken.
  // The journal comes before the master script: a RENALL.BAT without a
  // journal is always another program's, or one that never ran.
  WriteJournal(run, plan);
  try {
    WriteMasterScript(run, scripts);
    if (command.size() > kCommandLimit) throw RunError(kIllegalFunctionCall);
  } catch (const RunError&) {
    // Nothing of the store has changed: the run ends as it would have
    // without a journal, when one can be taken away.
    run.files.CloseAll();
    try {
      DeleteJournal(run);
    } catch (const RunError&) {
    }
    throw;
  }
  LaunchCommand(run, command);
  // Whatever the interpreter did or left undone, and whatever its status,
  // the plan is checked against the disk and finished.
  FinishCompletion(run, plan, AssessPlan(run, plan));
}

}  // namespace dorozov
