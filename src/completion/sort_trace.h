#pragma once

#include <cstdint>

#include "completion/completion_journal.h"
#include "completion/finish_completion.h"

namespace dorozov {

struct RunState;

// What SystemDir holds of a sort that stopped with no journal of this
// program: another program's stop (which keeps none), a store copied while
// a sort ran, or a journal removed by hand. Its traces are the master
// script RENALL.BAT, FILES.TMP beside FILES.DAT, and FILES.TMP alone.
struct SortTrace {
  enum class Kind {
    kNone,         // no trace of a sort
    kNothingDone,  // traces of a sort that renamed no data file yet
    kUnfinished,   // a sort that renamed data files and is to be finished
  };
  Kind kind = Kind::kNone;
  // FILES.DAT is gone (or is a stub of 512 bytes or less) and FILES.TMP
  // holds the index: the data files carry its numbers already.
  bool index_alone = false;
  // The plan rebuilt from RENALL.BAT, FILES.DAT and FILES.TMP, its steps
  // without recorded identities; and how far the disk has come along it.
  CompletionPlan plan;
  PlanProgress progress;
};

// Finds and judges the traces of a sort left without a journal, and
// rebuilds its plan: from the master script's lines where RENALL.BAT is
// there (they are the plan, in order), from which records of FILES.DAT the
// new index FILES.TMP holds where it is not; both must agree where both
// exist. Which renames are done is told by the names, as for a journal.
// Raises 94 naming the file and what was found where the traces disagree
// or can be read two ways. Changes nothing.
SortTrace FindSortTrace(RunState& run);

// Checks a journal's plan against FILES.DAT and FILES.TMP, from which it
// can be rebuilt: every step must be one the two indexes call for. While
// FILES.DAT is there the steps must be exactly the ones the pass writes for
// the records FILES.TMP keeps; once it is gone, no delete may name a kept
// entry's file unless a later rename gives that name its file, and every
// rename must give a kept entry its number. Raises 94 naming the journal.
void CheckPlanAgainstIndexes(RunState& run, const CompletionPlan& plan);

}  // namespace dorozov
