#include "completion/unfinished_run.h"

#include <string>

#include "base/run_error.h"
#include "completion/completion_journal.h"
#include "completion/finish_completion.h"
#include "driver/ask_line.h"
#include "driver/check_break.h"
#include "driver/run_state.h"
#include "driver/screen_output.h"
#include "pass/store_preconditions.h"
#include "text/text_rules.h"

namespace dorozov {

namespace {

constexpr std::string_view kFinishQuestion = "Finish the unfinished sort (Y/N):";

// The journal was written for the directories CONFIG.DAT names now.
bool SameDirectories(RunState& run, const CompletionPlan& plan) {
  if (UpperText(plan.system_dir) != UpperText(run.settings.SystemDir())) return false;
  for (int area = 0; area < kAreaCount; ++area) {
    if (UpperText(plan.areas[static_cast<std::size_t>(area)].directory) !=
        UpperText(run.settings.AreaDir(area)))
      return false;
  }
  return true;
}

}  // namespace

std::optional<CompletionPlan> FindUnfinishedCompletion(RunState& run) {
  CheckBreak(run);
  JournalFound found = ReadJournal(run);
  const Text& system_dir = run.settings.SystemDir();
  if (found.kind == JournalFound::Kind::kForeign || found.kind == JournalFound::Kind::kDamaged)
    run.completion_pending = false;  // nothing a next run could finish
  if (found.kind == JournalFound::Kind::kForeign) {
    throw RunError(kUnfinishedRun,
                   "Unfinished run: " + std::string(kJournalName) + " found in " + system_dir);
  }
  // A journal is renamed into place whole: one that does not hold together
  // was damaged since, and what it planned cannot be told.
  if (found.kind == JournalFound::Kind::kDamaged) {
    throw RunError(kUnfinishedRun, "Unfinished run: " + std::string(kJournalName) + " in " +
                                       system_dir + " is damaged");
  }
  if (found.kind != JournalFound::Kind::kComplete) return std::nullopt;
  CheckDirectorySettings(run);
  if (!SameDirectories(run, found.plan)) {
    throw RunError(kUnfinishedRun,
                   "Unfinished run: CONFIG.DAT names other directories than the "
                   "unfinished sort in " +
                       system_dir);
  }
  return std::move(found.plan);
}

UnfinishedRun ResumeUnfinishedRun(RunState& run) {
  CheckBreak(run);
  const Text& system_dir = run.settings.SystemDir();
  run.files.LockDirectory(system_dir);
  const Text journal = JoinText({system_dir, "\\", kJournalName});
  run.completion_pending = run.files.Exists(journal);
  const std::optional<CompletionPlan> plan = FindUnfinishedCompletion(run);
  if (!plan) {
    // The journal is in place before the master script runs: without it
    // nothing of the store has changed, and a draft or a master script left
    // behind goes.
    CheckBreak(run);
    DeleteJournalDraft(run);
    const Text master_script = JoinText({system_dir, "\\RENALL.BAT"});
    CheckBreak(run);
    if (run.files.Exists(master_script)) run.files.Delete(master_script);
    return UnfinishedRun::kNone;
  }
  CheckBreak(run);
  const PlanProgress progress = AssessPlan(run, *plan);
  Show(run, "An unfinished sort was found in " + system_dir + ".");
  Show(run, "Renames done: " + std::to_string(progress.renames_done) +
                ", renames to do: " + std::to_string(progress.renames_left) + ".");
  const Text answer = AskLine(run, kFinishQuestion);
  if (UpperText(answer) != "Y") return UnfinishedRun::kDeclined;
  CheckBreak(run);
  FinishCompletion(run, *plan, progress);
  run.resumed_completion = true;
  return UnfinishedRun::kFinished;
}

}  // namespace dorozov
