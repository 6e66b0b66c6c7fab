#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/shift_jis.h"
#include "console/console.h"

namespace dorozov {

// Number of display columns a Shift-JIS character starting with `lead`
// takes: 2 for a lead byte (81-9F, E0-FC), 1 otherwise (ASCII, katakana).
// Inline, with ASCII told at once: it is asked for every character shown.
inline int SjisCharWidth(unsigned char lead) { return lead >= 0x80 && IsLeadByte(lead) ? 2 : 1; }
// Length in bytes of the Shift-JIS character at the start of `text` (1 or 2;
// a lead byte without a following byte counts as 1).
inline std::size_t SjisCharLength(std::string_view text) {
  if (text.empty()) return 0;
  return (SjisCharWidth(static_cast<unsigned char>(text[0])) == 2 && text.size() >= 2) ? 2 : 1;
}

// One screen cell. A double-byte character occupies two cells: the first
// holds the lead byte (kLead), the second the trail byte (kTrail).
struct ScreenCell {
  enum class Kind : std::uint8_t { kSingle, kLead, kTrail };
  unsigned char byte = ' ';
  Kind kind = Kind::kSingle;
  TextAttribute attribute = TextAttribute::kWhite;
  bool operator==(const ScreenCell&) const = default;
};

// The 80 x 25 text screen as data: cells, cursor and text window, with the
// window rules applied. It does no I/O; a renderer reads the cells and the
// dirty rows.
class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  // Rows and columns count from 1. Column kColumns + 1 is the deferred-wrap
  // state: column 80 was written and the next character starts a new row.
  struct Cursor {
    int row = 1;
    int column = 1;
    bool operator==(const Cursor&) const = default;
  };

  // Rows top..bottom moved up by `count` rows, the rows scrolled in at the
  // bottom blank.
  struct ScrollStep {
    int top = 1;
    int bottom = kRows;
    int count = 1;
    bool operator==(const ScrollStep&) const = default;
  };

  // Whether output stays in the text window (the program's own output) or
  // uses the whole screen (the system's console output).
  enum class Scope { kWindow, kWholeScreen };

  ScreenModel();

  // All rows blank in `attribute`; cursor to (1, 1). The window stays.
  void Clear(TextAttribute attribute);
  // Writes Shift-JIS text at the cursor: deferred wrap, a double-byte
  // character never split at column 80, scrolling at the bottom row.
  void Write(std::string_view text, TextAttribute attribute, Scope scope);
  // Cursor to column 1 of the next row; on the bottom row of the scope the
  // scope's rows scroll up and the bottom row is blanked in `attribute`.
  void LineEnd(TextAttribute attribute, Scope scope);
  // Writes lines, each followed by a line end, leaving the model exactly as
  // Write and LineEnd line after line leave it. `text` holds the lines one
  // after another; line i ends at ends[i]. Where the cursor starts a row of
  // the scope, the lines that scroll out of the scope before the run ends
  // and that each fill one row at most (single-byte characters only) are
  // not written to cells: only the rows they move on by are.
  void WriteLines(std::string_view text, const std::vector<std::size_t>& ends,
                  TextAttribute attribute, Scope scope);
  // Confines window output to rows top..bottom; cursor to (top, 1).
  // Requires 1 <= top <= bottom <= kRows.
  void SetWindow(int top, int bottom);

  // Sets `count` cells from (row, column) blank in `attribute`.
  void BlankCells(int row, int column, int count, TextAttribute attribute);
  void SetCursor(Cursor cursor) { cursor_ = cursor; }

  const ScreenCell& Cell(int row, int column) const { return cells_[Index(row, column)]; }
  Cursor cursor() const { return cursor_; }
  int window_top() const { return top_; }
  int window_bottom() const { return bottom_; }
  // Counts the scrolls so far: a row recorded earlier has moved up by the
  // difference (when it lies in the scrolled rows).
  std::uint64_t scroll_count() const { return scrolls_; }

  // Row text as Shift-JIS bytes, trailing blanks removed (for tests and
  // plain output).
  std::string RowText(int row) const;

  // A row is dirty when a terminal that showed the model as it was at the
  // last ClearDirty, and then repeated the pending scrolls, does not show the
  // row as the model has it now. A scroll moves the marks with the rows, so
  // a renderer that repeats it need only draw the row scrolled in.
  bool IsDirty(int row) const { return dirty_[static_cast<std::size_t>(row - 1)]; }
  // The scrolls since the last ClearDirty, oldest first (consecutive scrolls
  // of the same rows as one step).
  const std::vector<ScrollStep>& pending_scrolls() const { return pending_scrolls_; }
  // Every row dirty and no scroll pending: the terminal is drawn afresh.
  void MarkAllDirty();
  void ClearDirty();

 private:
  // Rows are kept in a ring: a scroll moves row numbers, not cells.
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(stored_row_[static_cast<std::size_t>(row - 1)] * kColumns +
                                    (column - 1));
  }
  // Rows top..bottom moved up by `count` rows, as `count` scrolls by one
  // row leave them.
  void Scroll(int top, int bottom, TextAttribute attribute, std::uint64_t count = 1);
  // Records one scroll of rows top..bottom among the pending scrolls.
  void NoteScroll(int top, int bottom);
  void NextRow(TextAttribute attribute, Scope scope);
  void MarkDirty(int row) { dirty_[static_cast<std::size_t>(row - 1)] = true; }
  // Writes the single-byte characters that begin `text` and fit on the
  // cursor's row, when there are two or more; how many bytes it took.
  std::size_t WriteSingleRun(std::string_view text, TextAttribute attribute);

  static constexpr std::size_t kMaxPendingScrolls = 16;

  std::array<ScreenCell, kRows * kColumns> cells_;
  // stored_row_[r - 1]: where row r lies in cells_, counted in rows.
  std::array<int, kRows> stored_row_;
  std::array<bool, kRows> dirty_{};
  // A row of blank cells, in the attribute last blanked with.
  std::array<ScreenCell, kColumns> blank_row_{};
  std::vector<ScrollStep> pending_scrolls_;
  Cursor cursor_;
  int top_ = 1;
  int bottom_ = kRows;
  std::uint64_t scrolls_ = 0;
};

}  // namespace dorozov
