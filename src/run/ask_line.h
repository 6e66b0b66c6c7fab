#pragma once

#include <string_view>

#include "base/text.h"

namespace dorozov {

struct RunState;

// The longest answer the keyboard line takes, in bytes.
inline constexpr std::size_t kAskLineLimit = 255;

// Shows `prompt` as it is, reads a line with echo and editing, moves to the
// next row and gives the text exactly as typed. Ctrl+C or the break key ends
// the run with the break end, "*Break*" right after the typed text; input
// that has run out raises 62.
Text AskLine(RunState& run, std::string_view prompt);

}  // namespace dorozov
