#include "console/screen_model.h"

#include <algorithm>

namespace dorozov {

ScreenModel::ScreenModel() {
  for (int row = 0; row < kRows; ++row) stored_row_[static_cast<std::size_t>(row)] = row;
  MarkAllDirty();
}

void ScreenModel::Clear(TextAttribute attribute) {
  for (ScreenCell& cell : cells_) cell = ScreenCell{' ', ScreenCell::Kind::kSingle, attribute};
  cursor_ = Cursor{};
  MarkAllDirty();
}

void ScreenModel::SetWindow(int top, int bottom) {
  top_ = top;
  bottom_ = bottom;
  cursor_ = Cursor{top, 1};
}

// The cells of one row lie together in cells_.
void ScreenModel::BlankCells(int row, int column, int count, TextAttribute attribute) {
  const int end = std::min(column + count, kColumns + 1);
  if (end > column) {
    const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, column));
    if (blank_row_[0].attribute != attribute)
      blank_row_.fill(ScreenCell{' ', ScreenCell::Kind::kSingle, attribute});
    std::copy_n(blank_row_.begin(), end - column, first);
  }
  MarkDirty(row);
}

void ScreenModel::Scroll(int top, int bottom, TextAttribute attribute, std::uint64_t count) {
  const auto at = [](int row) { return static_cast<std::ptrdiff_t>(row - 1); };
  const auto height = static_cast<std::uint64_t>(bottom - top + 1);
  // The rows brought in at the bottom, all of them once `count` reaches the
  // height.
  const int blanked = static_cast<int>(std::min(count, height));
  std::rotate(stored_row_.begin() + at(top),
              stored_row_.begin() + at(top) + static_cast<std::ptrdiff_t>(count % height),
              stored_row_.begin() + at(bottom + 1));
  for (int row = top; row <= bottom - blanked; ++row)
    dirty_[static_cast<std::size_t>(row - 1)] = dirty_[static_cast<std::size_t>(row - 1 + blanked)];
  for (int row = bottom - blanked + 1; row <= bottom; ++row)
    BlankCells(row, 1, kColumns, attribute);
  scrolls_ += count;
  for (std::uint64_t i = 0; i < count; ++i) NoteScroll(top, bottom);
}

void ScreenModel::NoteScroll(int top, int bottom) {
  if (!pending_scrolls_.empty() && pending_scrolls_.back().top == top &&
      pending_scrolls_.back().bottom == bottom) {
    ++pending_scrolls_.back().count;
  } else if (pending_scrolls_.size() < kMaxPendingScrolls) {
    pending_scrolls_.push_back(ScrollStep{top, bottom, 1});
  } else {
    MarkAllDirty();  // too many alternating regions to repeat: draw afresh
  }
}

void ScreenModel::NextRow(TextAttribute attribute, Scope scope) {
  const int bottom = scope == Scope::kWindow ? bottom_ : kRows;
  const int top = scope == Scope::kWindow ? top_ : 1;
  if (cursor_.row == bottom) {
    Scroll(top, bottom, attribute);
  } else if (cursor_.row < kRows) {
    ++cursor_.row;
  }
  cursor_.column = 1;
}

void ScreenModel::LineEnd(TextAttribute attribute, Scope scope) { NextRow(attribute, scope); }

// A line that is gone from the scope by the end of the run changes only the
// row it is written on, as long as it fills that row at most; the dirty mark
// of that row scrolls out with it. Of a run of n lines in a scope of h rows,
// line i is gone when n - i >= h, wherever in the scope the cursor starts.
void ScreenModel::WriteLines(std::string_view text, const std::vector<std::size_t>& ends,
                             TextAttribute attribute, Scope scope) {
  const int top = scope == Scope::kWindow ? top_ : 1;
  const int bottom = scope == Scope::kWindow ? bottom_ : kRows;
  const auto height = static_cast<std::size_t>(bottom - top + 1);
  const auto line = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return text.substr(begin, ends[i] - begin);
  };
  const auto one_row = [](std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(kColumns)) return false;
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return SjisCharWidth(static_cast<unsigned char>(c)) == 1; });
  };
  std::size_t first = 0;
  if (ends.size() >= height && cursor_.column == 1 && cursor_.row >= top && cursor_.row <= bottom) {
    std::size_t gone = ends.size() - height + 1;
    for (std::size_t i = 0; i < gone; ++i) {
      if (!one_row(line(i))) {
        gone = i;
        break;
      }
    }
    // The first line ends move the cursor down to the bottom row, the rest
    // scroll.
    const auto moves = std::min(gone, static_cast<std::size_t>(bottom - cursor_.row));
    cursor_.row += static_cast<int>(moves);
    if (gone > moves) Scroll(top, bottom, attribute, gone - moves);
    first = gone;
  }
  for (std::size_t i = first; i < ends.size(); ++i) {
    Write(line(i), attribute, scope);
    NextRow(attribute, scope);
  }
}

// A run of single-byte characters that fits on the cursor's row is written
// at once: of the halves of double-byte characters it overwrites, only one
// before its first cell and one after its last can remain, and those are
// blanked as writing one character at a time blanks them.
std::size_t ScreenModel::WriteSingleRun(std::string_view text, TextAttribute attribute) {
  const int row = cursor_.row;
  const int column = cursor_.column;
  if (column > kColumns) return 0;
  std::size_t length = 0;
  const std::size_t room = static_cast<std::size_t>(kColumns - column + 1);
  while (length < text.size() && length < room &&
         SjisCharWidth(static_cast<unsigned char>(text[length])) == 1)
    ++length;
  if (length < 2) return 0;
  const int last = column + static_cast<int>(length) - 1;
  if (Cell(row, column).kind == ScreenCell::Kind::kTrail) BlankCells(row, column - 1, 1, attribute);
  if (Cell(row, last).kind == ScreenCell::Kind::kLead && last < kColumns)
    BlankCells(row, last + 1, 1, attribute);
  ScreenCell* cell = &cells_[Index(row, column)];
  for (std::size_t i = 0; i < length; ++i) {
    cell[i] = ScreenCell{static_cast<unsigned char>(text[i]), ScreenCell::Kind::kSingle, attribute};
  }
  MarkDirty(row);
  cursor_.column = last + 1;
  return length;
}

void ScreenModel::Write(std::string_view text, TextAttribute attribute, Scope scope) {
  while (!text.empty()) {
    if (const std::size_t written = WriteSingleRun(text, attribute); written != 0) {
      text.remove_prefix(written);
      continue;
    }
    const std::size_t length = SjisCharLength(text);
    const int width = static_cast<int>(length);
    if (cursor_.column > kColumns || cursor_.column + width - 1 > kColumns) {
      // Only column 80 is left for a double-byte character: it stays blank.
      if (cursor_.column == kColumns) BlankCells(cursor_.row, kColumns, 1, attribute);
      NextRow(attribute, scope);
    }
    const int row = cursor_.row;
    const int column = cursor_.column;
    // A character written over half of a double-byte one blanks the other half.
    if (Cell(row, column).kind == ScreenCell::Kind::kTrail) {
      BlankCells(row, column - 1, 1, attribute);
    }
    const int last = column + width - 1;
    if (Cell(row, last).kind == ScreenCell::Kind::kLead && last < kColumns) {
      BlankCells(row, last + 1, 1, attribute);
    }
    if (width == 2) {
      cells_[Index(row, column)] =
          ScreenCell{static_cast<unsigned char>(text[0]), ScreenCell::Kind::kLead, attribute};
      cells_[Index(row, column + 1)] =
          ScreenCell{static_cast<unsigned char>(text[1]), ScreenCell::Kind::kTrail, attribute};
    } else {
      cells_[Index(row, column)] =
          ScreenCell{static_cast<unsigned char>(text[0]), ScreenCell::Kind::kSingle, attribute};
    }
    MarkDirty(row);
    cursor_.column += width;
    text.remove_prefix(length);
  }
}

std::string ScreenModel::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text.push_back(static_cast<char>(Cell(row, column).byte));
  }
  const std::size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

void ScreenModel::MarkAllDirty() {
  dirty_.fill(true);
  pending_scrolls_.clear();
}

void ScreenModel::ClearDirty() {
  dirty_.fill(false);
  pending_scrolls_.clear();
}

}  // namespace dorozov
