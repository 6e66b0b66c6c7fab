#pragma once

namespace dorozov {

struct RunState;

// Closes every file, builds the master script, writes the journal of its
// plan, has the command interpreter run the script, then finishes whatever
// of the plan the disk still lacks, deletes the script and the old index,
// renames FILES.TMP to FILES.DAT in SystemDir and deletes the journal. A
// stop at any point from the journal on is finished by the next run.
void RunCompletion(RunState& run);

}  // namespace dorozov
