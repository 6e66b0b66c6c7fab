#include "completion/unfinished_run.h"

#include <string>

#include "base/run_error.h"
#include "completion/completion_journal.h"
#include "completion/finish_completion.h"
#include "completion/sort_trace.h"
#include "pass/store_preconditions.h"
#include "run/ask_line.h"
#include "run/check_break.h"
#include "run/run_state.h"
#include "run/screen_output.h"
#include "run/store_names.h"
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
    run.unfinished_advice =
        "the unfinished sort was left as it is; it can be finished once CONFIG.DAT names the "
        "directories it was started with again";
    throw RunError(kUnfinishedRun,
                   "Unfinished run: CONFIG.DAT names other directories than the "
                   "unfinished sort in " +
                       system_dir);
  }
  CheckPlanAgainstIndexes(run, found.plan);
  return std::move(found.plan);
}

namespace {

// What the finish will do, kept for the summary and the dry run's report.
void NoteProgress(RunState& run, const CompletionPlan& plan, const PlanProgress& progress) {
  run.resumed_renames_done = progress.renames_done;
  run.resumed_renames_left = progress.renames_left;
  run.resumed_delete_lines = 0;
  for (const AreaPlan& area : plan.areas) {
    for (const PlanStep& step : area.steps) run.resumed_delete_lines += step.rename ? 0 : 1;
  }
}

// Shows what was found, asks, and on Y finishes the sort: the journal
// first, so that a stop during the finish is finished in its turn.
UnfinishedRun FinishSortTrace(RunState& run, SortTrace& trace) {
  const Text& system_dir = run.settings.SystemDir();
  Show(run, "An unfinished sort was found in " + system_dir + " (left without a journal).");
  if (trace.index_alone) {
    Show(run,
         "FILES.DAT is missing; FILES.TMP holds the new index, and the data files carry "
         "its numbers.");
    Show(run, "Renames done: all, renames to do: 0.");
  } else {
    Show(run, "Renames done: " + std::to_string(trace.progress.renames_done) +
                  ", renames to do: " + std::to_string(trace.progress.renames_left) + ".");
  }
  const Text answer = AskLine(run, kFinishQuestion);
  if (UpperText(answer) != "Y") return UnfinishedRun::kDeclined;
  CheckBreak(run);
  NoteProgress(run, trace.plan, trace.progress);
  run.resumed_without_journal = true;
  WriteJournal(run, trace.plan, &trace.progress);
  FinishCompletion(run, trace.plan, trace.progress);
  run.resumed_completion = true;
  return UnfinishedRun::kFinished;
}

}  // namespace

void LockStore(RunState& run) {
  CheckBreak(run);
  run.files.LockDirectory(run.settings.SystemDir());
  // The area directories are locked with SystemDir, so that two runs whose
  // CONFIG.DATs share areas do not work on them at once. An area that
  // cannot be reached is left to the steps that use it, which tell why.
  for (int area = 0; area < kAreaCount; ++area) {
    CheckBreak(run);
    try {
      run.files.LockDirectory(run.settings.AreaDir(area));
    } catch (const RunError& error) {
      if (error.code() == kPermissionDenied) throw;
    }
  }
}

UnfinishedRun ResumeUnfinishedRun(RunState& run) {
  CheckBreak(run);
  const Text& system_dir = run.settings.SystemDir();
  LockStore(run);
  const Text journal = StorePath(system_dir, kJournalName);
  run.completion_pending = run.files.Exists(journal);
  const std::optional<CompletionPlan> plan = FindUnfinishedCompletion(run);
  if (!plan) {
    // No journal: what another program's stop, or a stop of this one
    // whose journal was removed, left is judged before anything changes.
    CheckBreak(run);
    SortTrace trace = FindSortTrace(run);
    if (trace.kind == SortTrace::Kind::kUnfinished) return FinishSortTrace(run, trace);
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
  DeleteDraftLinkedToJournal(run);
  NoteProgress(run, *plan, progress);
  FinishCompletion(run, *plan, progress);
  run.resumed_completion = true;
  return UnfinishedRun::kFinished;
}

void DiscardJudgedLeftovers(RunState& run) {
  // Judged at the start as the traces of no sort, or of one that renamed
  // nothing: a journal's draft (written before anything changes) and a
  // master script. FILES.TMP is made anew by the pass.
  CheckBreak(run);
  DeleteJournalDraft(run);
  const Text master_script = StorePath(run.settings.SystemDir(), kMasterScriptName);
  CheckBreak(run);
  if (run.files.Exists(master_script)) run.files.Delete(master_script);
}

}  // namespace dorozov
