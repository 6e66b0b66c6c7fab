#pragma once

namespace dorozov {

struct RunState;

// Opens SystemDir + "\FILES.DAT" as file number 2.
void OpenIndex(RunState& run);
// Opens SystemDir + "\FILES.TMP" as file number 3; it does not empty it.
void OpenNewIndex(RunState& run);

}  // namespace dorozov
