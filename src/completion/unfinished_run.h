#pragma once

#include <optional>

#include "completion/completion_journal.h"

namespace dorozov {

struct RunState;

// What the start of a run found of an earlier run's completion.
enum class UnfinishedRun {
  kNone,      // nothing unfinished: the run goes on as usual
  kFinished,  // a completion was unfinished and is now finished
  kDeclined,  // a completion is unfinished and the user said no
};

// The plan of an earlier run's completion that SystemDir's journal holds, or
// nullopt when there is none. 94 for a RENUMBER.RUN that is no journal of
// this program or is damaged, and
// for a journal of other directories than CONFIG.DAT names; 91 as the pass
// refuses directory settings. Changes nothing.
std::optional<CompletionPlan> FindUnfinishedCompletion(RunState& run);

// Takes the run lock of SystemDir, then of each area directory that can be
// reached: 70 when another run holds one.
void LockStore(RunState& run);

// Takes the run lock of the store's system and area directories, then
// looks in SystemDir for what an earlier sort left, changing nothing until
// the user has answered. A damaged journal is refused with 94. A complete
// journal is checked against FILES.DAT and FILES.TMP and compared with the
// disk (94 naming a file that does not match it). Without a journal, the
// traces of a sort that another program (or a stop whose journal was
// removed) left are judged and its plan rebuilt (94 where they disagree).
// What was found is shown and the user asked whether to finish it;
// answered Y, the journal is written where there was none and the sort is
// finished. Traces of a sort that renamed nothing yet are left for
// DiscardJudgedLeftovers.
UnfinishedRun ResumeUnfinishedRun(RunState& run);

// Deletes what the start judged to be the leftovers of a sort that changed
// nothing: a journal's draft and a master script. Called once the run goes
// ahead, so that a quiet end leaves the disk as it found it.
void DiscardJudgedLeftovers(RunState& run);

}  // namespace dorozov
