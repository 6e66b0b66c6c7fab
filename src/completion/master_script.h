#pragma once

#include <array>

#include "base/text.h"

namespace dorozov {

struct RunState;

struct CompletionPlan;

// The scripts of areas 0, 1 and 2: every line in file order, each followed
// by CR LF.
using AreaScripts = std::array<Text, 3>;

// Reads every line of each area's REND.BAT, adding its delete and rename
// lines to `plan` when one is given. Changes nothing; every file is closed
// when it returns.
AreaScripts ReadAreaScripts(RunState& run, CompletionPlan* plan = nullptr);

// Writes SystemDir + "\RENALL.BAT": "ECHO OFF", then the lines of areas 0,
// 1 and 2, each area's REND.BAT deleted once its lines are written. Takes
// no break: it runs once the journal holds the plan. Every file is closed
// when it returns.
void WriteMasterScript(RunState& run, const AreaScripts& scripts);

}  // namespace dorozov
