#pragma once

namespace dorozov {

struct RunState;

// Ends the run with the break end (throws BreakEnd) when the break key has
// been pressed; otherwise does nothing. Runs between any two steps.
void CheckBreak(RunState& run);

}  // namespace dorozov
