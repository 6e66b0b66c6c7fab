#pragma once

#include <string_view>

#include "files/file_services.h"

namespace dorozov {

struct RunState;

// The lines of an area's REND.BAT. Number texts carry no spaces.
Text PrologueDriveLine(std::string_view area_dir);      // "B:"
Text PrologueDirectoryLine(std::string_view area_dir);  // "CD B:\AREA0"
Text DeleteLine(std::string_view number_text);          // "DEL 3.KPX"
Text RenameLine(std::string_view old_number_text, std::string_view new_number_text);

// Writes one line, CR LF ended, to the script of `area`, file number 5 + area.
void WriteScriptLine(RunState& run, int area, std::string_view line);

}  // namespace dorozov
