#pragma once

#include <string>

#include "console/display_encoding.h"
#include "console/screen_model.h"

namespace dorozov {

struct TerminalSize {
  int rows = ScreenModel::kRows;
  int columns = ScreenModel::kColumns;
  bool operator==(const TerminalSize&) const = default;
};

// SGR sequence that selects `attribute`, always on an explicit black
// background, so that a terminal with a light theme shows the same screen:
// white is 0;37;40, blinking white 0;5;37;40.
std::string_view AttributeSequence(TextAttribute attribute);

// Appends to `out` the sequences that bring a terminal showing the model as
// it was at its last ClearDirty up to date: first the pending scrolls,
// repeated as line deletions inside a scroll region (so nothing enters the
// terminal's scrollback and the rows outside the region stay), then the
// dirty rows at their absolute positions (CUP per row, SGR per attribute
// change), clipped to `size`. A scroll that does not fit the terminal, or
// moves every row of its region, is not repeated: its rows are redrawn. A
// terminal wider than 80 columns has the rest of each redrawn row erased.
// The dirty marks and scrolls are left for the caller to clear.
void RenderDirtyRows(const ScreenModel& model, TerminalSize size, DisplayConverter& converter,
                     std::string& out);
// Appends a CUP to the model's cursor; the deferred-wrap state shows at
// column 80.
void RenderCursor(ScreenModel::Cursor cursor, TerminalSize size, std::string& out);

}  // namespace dorozov
