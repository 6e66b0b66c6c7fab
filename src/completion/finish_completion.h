#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "completion/completion_journal.h"

namespace dorozov {

struct RunState;

// How far the disk has come along a completion's plan.
struct PlanProgress {
  std::uint32_t renames_done = 0;
  std::uint32_t renames_left = 0;
  // Per area, per step: what the step needs. A delete whose name held no
  // file when the plan was assessed is kDone.
  enum class Step : char { kToDo, kDone, kDoneLinkLeft };
  std::array<std::vector<Step>, 3> steps;
};

// Compares the plan with the disk and tells which renames are done. Changes
// nothing. First the new index must be FILES.TMP (or FILES.DAT, once
// renamed) with the journal's length and checksum. A rename counts as done when its target name
// holds a file and its source name is free or was given to another file by a later rename that is
// done; it is still to do when its source name holds its file. The file so
// found must have the size and time the journal recorded; a file that does
// not, or a rename whose file is under neither name, means someone changed
// the files since: 94 naming the file, with nothing changed.
PlanProgress AssessPlan(RunState& run, const CompletionPlan& plan);
// AssessPlan without the check of the new index.
PlanProgress AssessSteps(RunState& run, const CompletionPlan& plan);

// Carries out what the disk still lacks of the plan, in script order and
// with the built-in interpreter's rules, syncs the area directories, deletes
// RENALL.BAT, puts FILES.TMP in place of FILES.DAT and deletes the journal.
// A step that fails raises its error with the file named and leaves the
// journal, so the next run finishes once the cause is gone. The index is
// replaced only once every step is done.
void FinishCompletion(RunState& run, const CompletionPlan& plan, const PlanProgress& progress);

}  // namespace dorozov
