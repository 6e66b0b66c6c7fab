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

// Takes the store's run lock, then looks in SystemDir for what an earlier
// run left. A master script or journal draft left by a stop before anything
// of the store changed is deleted; a damaged journal is refused with 94. A complete journal is
// compared with the disk (nothing changed; 94 naming a file that does not match it), what it found
// is shown, and the user is asked whether to finish it; answered Y, the completion is finished. A
// RENUMBER.RUN that is no journal of this program is refused with 94.
UnfinishedRun ResumeUnfinishedRun(RunState& run);

}  // namespace dorozov
