/*
 * Echoes typed characters and undoes them in reverse order. Add records the cursor and scroll
 * count around each write, and RemoveLast uses that record to find the cells again; text_ and
 * placed_ grow and shrink together.
 */
#include "console/line_echo.h"

namespace dorozov {

LineEcho::LineEcho(ScreenModel& screen, std::size_t max_bytes, TextAttribute attribute)
    : screen_(screen), max_bytes_(max_bytes), attribute_(attribute) {}

bool LineEcho::Add(std::string_view character) {
  if (character.empty() || text_.size() + character.size() > max_bytes_) return false;
  Placed placed{character.size(),
                static_cast<int>(character.size()),
                screen_.cursor(),
                screen_.scroll_count(),
                {},
                0};
  screen_.Write(character, attribute_, ScreenModel::Scope::kWindow);
  placed.after = screen_.cursor();
  placed.scrolls_after = screen_.scroll_count();
  placed_.push_back(placed);
  text_.append(character);
  return true;
}

int LineEcho::CurrentRow(int row, std::uint64_t scrolls_then) const {
  // Row 25 recorded two scrolls ago is row 23 now; a row that has left the window is held at its
  // top.
  const auto moved = static_cast<int>(screen_.scroll_count() - scrolls_then);
  return row - moved < screen_.window_top() ? screen_.window_top() : row - moved;
}

void LineEcho::RemoveLast() {
  if (placed_.empty()) return;
  const Placed placed = placed_.back();
  placed_.pop_back();
  text_.resize(text_.size() - placed.bytes);
  // The cursor stands right after a character on the row it was written to.
  const int row = CurrentRow(placed.after.row, placed.scrolls_after);
  // Blanking counts back from the end, as a wrapped character began on a later row than the cursor
  // before it.
  screen_.BlankCells(row, placed.after.column - placed.width, placed.width, attribute_);
  screen_.SetCursor({CurrentRow(placed.before.row, placed.scrolls_before), placed.before.column});
}

}  // namespace dorozov
