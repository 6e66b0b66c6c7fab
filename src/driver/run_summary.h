#pragma once

#include <string>

#include "run/run_state.h"

namespace dorozov {

// What a real run says on standard error once the screen is given back, one
// "\n"-ended line each, in the dry run's terms:
//   dorozov: finished the sort that an earlier run had left unfinished
//     (or: finished a sort that was left unfinished without a journal)
//   dorozov: could not delete <file> (<error>); it is left as a file that no
//     entry names, for each dropped entry's file a delete could not remove
//   dorozov: kept <n> of <n> entries (dead <n>, missing <n>), <n> renumbered
//   dorozov: the sort stopped before it was finished; run dorozov again to finish it
//     (or, where a rerun alone cannot help, what would let the next run finish)
// The first when the run finished a completion that an earlier run left; the
// counts when the pass walked every record and the run went on to change
// the store (it ended with exit code 0 and no fatal error, or it left its
// completion for the next run); the last when it left it. Empty otherwise.
std::string RunSummary(const RunState& run, int exit_code);

}  // namespace dorozov
