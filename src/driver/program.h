#pragma once

namespace dorozov {

struct RunState;

// The banner's second row: 20 spaces and the authorship notice.
inline constexpr char kBannerRow2[] = "                    (C) 2026 the dorozov team";

// Runs the whole program on the run's seams and ends it in exactly one of
// the four ways (normal, quiet, break, fatal). Returns the exit code.
int RunProgram(RunState& run);

}  // namespace dorozov
