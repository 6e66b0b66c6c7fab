#pragma once

#include <string_view>

#include "base/text.h"

namespace dorozov {

struct RunState;

// The prologue lines of an area's REND.BAT; its step lines are written as
// script_line.h says.
Text PrologueDriveLine(std::string_view area_dir);      // "B:"
Text PrologueDirectoryLine(std::string_view area_dir);  // "CD B:\AREA0"

// Writes one line, CR LF ended, to the script of `area`, file number 5 + area.
void WriteScriptLine(RunState& run, int area, std::string_view line);
// The same for a line that already ends in CR LF.
void WriteEndedScriptLine(RunState& run, int area, std::string_view ended_line);

}  // namespace dorozov
