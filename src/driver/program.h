#pragma once

namespace dorozov {

struct RunState;

// Runs the whole program on the run's seams and ends it in exactly one of
// the four ways (normal, quiet, break, fatal). Returns the exit code.
int RunProgram(RunState& run);

}  // namespace dorozov
