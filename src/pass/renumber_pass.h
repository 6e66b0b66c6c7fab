#pragma once

namespace dorozov {

struct RunState;

// Creates FILES.TMP and the three area scripts, then walks every record of
// the index: dead entries and entries whose data file is missing are
// dropped, the others numbered 1, 2, 3 ... and written to FILES.TMP, and
// each area's script receives the delete and rename lines that will make
// its data files match. Changes nothing in the store; leaves every file
// open.
void RenumberPass(RunState& run);

}  // namespace dorozov
