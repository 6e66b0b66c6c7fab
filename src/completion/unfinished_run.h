#pragma once

#include <string_view>

namespace dorozov {

struct RunState;

// The file in SystemDir that exists, durably, for as long as the data files
// may carry numbers that FILES.DAT does not know: it is created before the
// master script runs and deleted only once FILES.TMP has become FILES.DAT
// and every rename has run.
inline constexpr std::string_view kUnfinishedMarkerName = "RENUMBER.RUN";

// Refuses to go on when SystemDir still holds the RENALL.BAT or the
// unfinished-run marker of a run that stopped during its completion: its
// data files may already carry new numbers that the old index does not
// know. Nothing is created or changed.
void RefuseUnfinishedRun(RunState& run);

// Creates the unfinished-run marker, on disk before it returns.
void MarkUnfinishedRun(RunState& run);

// Deletes the unfinished-run marker, on disk before it returns.
void ClearUnfinishedRun(RunState& run);

}  // namespace dorozov
