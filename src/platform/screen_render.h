#pragma once

#include <string>

#include "platform/display_encoding.h"
#include "platform/screen_model.h"

namespace dorozov {

struct TerminalSize {
  int rows = ScreenModel::kRows;
  int columns = ScreenModel::kColumns;
  bool operator==(const TerminalSize&) const = default;
};

// SGR sequence that selects `attribute`: white is 0;37, blinking white
// 0;5;37.
std::string_view AttributeSequence(TextAttribute attribute);

// Appends to `out` the sequences that redraw the model's dirty rows at
// their absolute positions (CUP per row, SGR per attribute change), clipped
// to `size`. A terminal wider than 80 columns has the rest of each redrawn
// row erased. The dirty marks are left for the caller to clear.
void RenderDirtyRows(const ScreenModel& model, TerminalSize size, DisplayConverter& converter,
                     std::string& out);
// Appends a CUP to the model's cursor; the deferred-wrap state shows at
// column 80.
void RenderCursor(ScreenModel::Cursor cursor, TerminalSize size, std::string& out);

}  // namespace dorozov
