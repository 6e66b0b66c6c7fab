#pragma once

namespace dorozov {

struct RunState;

// Builds SystemDir + "\RENALL.BAT": "ECHO OFF", then every line of the
// scripts of areas 0, 1 and 2, each area script deleted once copied. Every
// file is closed and on disk when it returns.
void BuildMasterScript(RunState& run);

}  // namespace dorozov
