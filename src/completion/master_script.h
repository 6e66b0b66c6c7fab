#pragma once

namespace dorozov {

struct RunState;

struct CompletionPlan;

// Builds SystemDir + "\RENALL.BAT": "ECHO OFF", then every line of the
// scripts of areas 0, 1 and 2, each area script deleted once copied. Every
// file is closed and on disk when it returns. The delete and rename lines
// are added to `plan` when one is given.
void BuildMasterScript(RunState& run, CompletionPlan* plan = nullptr);

}  // namespace dorozov
