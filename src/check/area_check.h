#pragma once

#include <array>

#include "check/check_findings.h"
#include "check/entry_check.h"

namespace dorozov {

struct RunState;
class ShellServices;

// Lists each area directory (those whose `skip` is false) on the host and
// checks its names: names DOS sees as one (case twins), names that are not
// 8.3 or have no Shift-JIS form, links, pipes and devices, directories
// named like data files, a leftover REND.BAT, and data files that no entry
// names. Where a sort runs, its delete and rename lines are followed over
// the names: an orphan that a delete line clears for a kept entry's new
// number is named with "a sort deletes it". Reads only.
void CheckAreaDirectories(RunState& run, ShellServices& shell, const EntryJudgement& judgement,
                          const std::array<bool, 3>& skip, CheckFindings& findings);

}  // namespace dorozov
