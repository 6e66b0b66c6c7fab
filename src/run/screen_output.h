#pragma once

#include <string_view>

#include "console/console.h"

namespace dorozov {

struct RunState;

// Screen output of the Parts. Each checks for a break first, then writes
// under the window rules.
void ShowText(RunState& run, std::string_view text);  // no line end
void Show(RunState& run, std::string_view text);      // the text, then a line end
void ShowEmptyLine(RunState& run);
void SetTextAttribute(RunState& run, TextAttribute attribute);

}  // namespace dorozov
