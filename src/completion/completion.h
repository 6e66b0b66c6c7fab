#pragma once

namespace dorozov {

struct RunState;

// Closes every file, builds and runs the master script, deletes it and the
// old index, and renames FILES.TMP to FILES.DAT in SystemDir. Once the
// master script has run, the remaining steps are not interrupted by the
// break key: stopping between them would leave renumbered data files under
// the old index. The unfinished-run marker exists from before the master
// script runs until the rename is done; it stays, and 93 is raised after the
// rename, when the interpreter left data files without their new names.
void RunCompletion(RunState& run);

}  // namespace dorozov
