#pragma once

#include <string>

#include "driver/run_state.h"

namespace dorozov {

// What a real run says on standard error once the screen is given back, one
// "\n"-ended line each, in the dry run's terms:
//   dorozov: finished the sort that an earlier run had left unfinished
//   dorozov: kept <n> of <n> entries (dead <n>, missing <n>), <n> renumbered
//   dorozov: the sort stopped before it was finished; run dorozov again to finish it
// The first when the run finished a completion that an earlier run left; the
// counts when the pass walked every record and the run went on to change
// the store (it ended with exit code 0 and no fatal error, or it left its
// completion for the next run); the last when it left it. Empty otherwise.
std::string RunSummary(const RunState& run, int exit_code);

}  // namespace dorozov
