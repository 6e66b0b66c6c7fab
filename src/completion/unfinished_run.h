#pragma once

namespace dorozov {

struct RunState;

// Refuses to go on when SystemDir still holds the RENALL.BAT of a run that
// stopped during its completion: its data files may already carry new
// numbers that the old index does not know. Nothing is created or changed.
void RefuseUnfinishedRun(RunState& run);

}  // namespace dorozov
