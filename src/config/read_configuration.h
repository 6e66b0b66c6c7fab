#pragma once

#include "base/text.h"

namespace dorozov {

struct RunState;

// Reads CONFIG.DAT from the current directory by position and fills the
// setting table; leaves the file open as file number 1. Raises 53 when it is
// missing and 62 when it ends before its two marker lines.
void ReadConfiguration(RunState& run);

// Replaces the current config line with the next line that is not a comment
// line; at the end of the file it leaves the line as it is.
void NextConfigLine(RunState& run);

// The value of a value line: everything after its first "=", upper-cased,
// then trimmed of spaces and full-width spaces.
Text ExtractSettingValue(std::string_view line);

}  // namespace dorozov
