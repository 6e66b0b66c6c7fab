#include "console/screen_render.h"

#include <algorithm>
#include <array>

namespace dorozov {

namespace {

void AppendPosition(int row, int column, std::string& out) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// The first code point of a UTF-8 text (0 for an empty one).
char32_t FirstCodePoint(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const auto lead = static_cast<unsigned char>(utf8[0]);
  const int length = Utf8SequenceLength(lead);
  if (length <= 1 || static_cast<std::size_t>(length) > utf8.size()) return lead;
  char32_t value = lead & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]) & 0x3F);
  }
  return value;
}

// Below the CJK blocks lie characters (Greek, Cyrillic, box drawing, many
// symbols) that terminals may show one column wide although they take two
// here; such a character gets its two cells erased first and the cursor
// placed after them explicitly.
bool MayBeNarrow(char32_t code_point) { return code_point < 0x2E80; }

void RenderRow(const ScreenModel& model, int row, int limit, DisplayConverter& converter,
               std::string& out) {
  AppendPosition(row, 1, out);
  bool have_attribute = false;
  TextAttribute current = TextAttribute::kWhite;
  for (int column = 1; column <= limit; ++column) {
    const ScreenCell& cell = model.Cell(row, column);
    if (!have_attribute || cell.attribute != current) {
      out += AttributeSequence(cell.attribute);
      current = cell.attribute;
      have_attribute = true;
    }
    const unsigned char byte = cell.byte;
    if (cell.kind == ScreenCell::Kind::kLead) {
      const ScreenCell& trail = model.Cell(row, std::min(column + 1, ScreenModel::kColumns));
      if (column + 1 > limit || trail.kind != ScreenCell::Kind::kTrail) {
        out.push_back(' ');  // clipped at the terminal's edge
        continue;
      }
      const char pair[2] = {static_cast<char>(byte), static_cast<char>(trail.byte)};
      std::string glyph;
      if (!converter.AppendCharacter(std::string_view(pair, 2), glyph)) {
        glyph = converter.encoding() == DisplayEncoding::kUtf8 ? "\xE3\x80\x93" : "\x81\xAC";
      }
      const bool narrow =
          converter.encoding() == DisplayEncoding::kUtf8 && MayBeNarrow(FirstCodePoint(glyph));
      if (narrow) out += "\x1b[2X";
      out += glyph;
      ++column;
      if (narrow && column + 1 <= limit) {
        out += "\x1b[";
        out += std::to_string(column + 1);
        out += 'G';
      }
    } else if (cell.kind == ScreenCell::Kind::kTrail || byte < 0x20 || byte == 0x7F) {
      out.push_back(' ');
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0xA1 && byte <= 0xDF) {
      const char single = static_cast<char>(byte);
      if (!converter.AppendCharacter(std::string_view(&single, 1), out)) out.push_back('?');
    } else {
      out.push_back('?');
    }
  }
}

}  // namespace

std::string_view AttributeSequence(TextAttribute attribute) {
  return attribute == TextAttribute::kBlinkingWhite ? "\x1b[0;5;37;40m" : "\x1b[0;37;40m";
}

void RenderDirtyRows(const ScreenModel& model, TerminalSize size, DisplayConverter& converter,
                     std::string& out) {
  const int rows = std::min(size.rows, ScreenModel::kRows);
  const int limit = std::min(size.columns, ScreenModel::kColumns);
  // Rows the terminal shows wrongly although the model has them clean: those
  // of a scroll that was not repeated, wherever later scrolls moved them.
  std::array<bool, ScreenModel::kRows + 1> stale{};
  for (const ScreenModel::ScrollStep& step : model.pending_scrolls()) {
    const int height = step.bottom - step.top + 1;
    if (step.bottom > size.rows || step.count >= height) {
      for (int row = step.top; row <= step.bottom; ++row)
        stale[static_cast<std::size_t>(row)] = true;
      continue;
    }
    // The rows the deletion brings in are blank in the current colours.
    out += AttributeSequence(TextAttribute::kWhite);
    out += "\x1b[";
    out += std::to_string(step.top);
    out += ';';
    out += std::to_string(step.bottom);
    out += 'r';
    AppendPosition(step.top, 1, out);
    out += "\x1b[";
    out += std::to_string(step.count);
    out += "M\x1b[r";
    for (int row = step.top; row <= step.bottom; ++row) {
      const int from = row + step.count;
      stale[static_cast<std::size_t>(row)] =
          from <= step.bottom && stale[static_cast<std::size_t>(from)];
    }
  }
  for (int row = 1; row <= rows; ++row) {
    if (!model.IsDirty(row) && !stale[static_cast<std::size_t>(row)]) continue;
    RenderRow(model, row, limit, converter, out);
    if (size.columns > ScreenModel::kColumns) out += "\x1b[K";
  }
}

void RenderCursor(ScreenModel::Cursor cursor, TerminalSize size, std::string& out) {
  const int row = std::clamp(cursor.row, 1, std::max(1, std::min(size.rows, ScreenModel::kRows)));
  const int column =
      std::clamp(cursor.column, 1, std::max(1, std::min(size.columns, ScreenModel::kColumns)));
  AppendPosition(row, column, out);
}

}  // namespace dorozov
