/*
 * Checks the bytes the renderer appends for a ScreenModel, in two ways. The fixture tests write a
 * few cells and compare or search the output string, which pins down positions, colour changes,
 * clipping and the treatment of double-byte characters. The scroll test instead feeds the output
 * to a small terminal emulator and compares its rows with the model's, so it judges the resulting
 * picture rather than the exact sequences. Rendering takes the model as const and leaves its
 * marks, so a test calls ClearDirty itself where the next render should start from a clean state.
 */
#include "console/screen_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sjis_codec.h"

namespace dorozov {
namespace {

using Scope = ScreenModel::Scope;

std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

class RenderTest : public ::testing::Test {
 protected:
  // Clears the marks a new model may carry, so that the rows drawn are those the test itself
  // touches.
  RenderTest() { screen.ClearDirty(); }
  std::string Render(TerminalSize size = {}) {
    std::string out;
    RenderDirtyRows(screen, size, converter, out);
    return out;
  }
  ScreenModel screen;
  DisplayConverter converter{DisplayEncoding::kUtf8};
};

TEST_F(RenderTest, DirtyRowAtItsPositionWithAttributes) {
  screen.SetCursor({3, 1});
  screen.Write("ab", TextAttribute::kWhite, Scope::kWindow);
  screen.Write(Sjis("漢") + "\xB1", TextAttribute::kBlinkingWhite, Scope::kWindow);
  // The text fills 2 + 2 + 1 = 5 columns, which leaves 75 blanks. Those cells are still white,
  // hence the third colour sequence.
  const std::string expected =
      "\x1b[3;1H\x1b[0;37;40mab\x1b[0;5;37;40m漢ｱ\x1b[0;37;40m" + std::string(75, ' ');
  EXPECT_EQ(Render(), expected);
}

TEST_F(RenderTest, OnlyDirtyRowsAreDrawn) {
  screen.SetCursor({7, 1});
  screen.Write("x", TextAttribute::kWhite, Scope::kWindow);
  const std::string out = Render();
  EXPECT_NE(out.find("\x1b[7;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[6;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[8;1H"), std::string::npos);
  screen.ClearDirty();
  EXPECT_EQ(Render(), "");
}

TEST_F(RenderTest, ClippedToSmallerTerminal) {
  // The lead byte lands in column 40 and its trail in column 41, past the limit of 40, so the
  // renderer puts a blank for the pair.
  screen.Write(std::string(39, 'A') + Sjis("漢") + "B", TextAttribute::kWhite, Scope::kWindow);
  screen.SetCursor({25, 1});
  screen.Write("bottom", TextAttribute::kWhite, Scope::kWindow);
  const std::string out = Render({24, 40});
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37;40m" + std::string(39, 'A') + " ")
      << "half a double-byte character at the edge shows as a blank; row 25 is not drawn";
}

TEST_F(RenderTest, WiderTerminalHasTheRestOfTheRowErased) {
  screen.Write("x", TextAttribute::kWhite, Scope::kWindow);
  EXPECT_NE(Render({25, 132}).find("\x1b[K"), std::string::npos);
  // Marks every row, so the search below covers the whole screen and not just row 1.
  screen.MarkAllDirty();
  // On an 80-column terminal an erase at the waiting cursor would take
  // column 80 with it.
  EXPECT_EQ(Render({25, 80}).find("\x1b[K"), std::string::npos);
}

TEST_F(RenderTest, CharacterThatMayShowNarrowIsPlacedExplicitly) {
  screen.Write("a" + Sjis("─") + "b", TextAttribute::kWhite, Scope::kWindow);
  const std::string out = Render();
  // The line character is U+2500, below the 0x2E80 limit, so its cells 2 and 3 are erased first
  // and the cursor is then sent to column 4 for the b.
  EXPECT_NE(out.find("a\x1b[2X─\x1b[4Gb"), std::string::npos);
}

TEST_F(RenderTest, UnassignedDoubleByteCodeShowsAsGeta) {
  screen.Write("\x85\x40", TextAttribute::kWhite, Scope::kWindow);
  EXPECT_NE(Render().find("〓"), std::string::npos);
}

TEST(RenderCursor, WaitingWrapShowsAtColumn80AndClips) {
  std::string out;
  RenderCursor({3, 81}, {}, out);
  EXPECT_EQ(out, "\x1b[3;80H");
  out.clear();
  RenderCursor({25, 10}, {20, 80}, out);
  EXPECT_EQ(out, "\x1b[20;10H");
}

// A terminal of `rows` x 80 cells that understands what the renderer sends
// for ASCII text: CUP, DECSTBM, DL, SGR, EL and printable characters.
class TerminalImage {
 public:
  explicit TerminalImage(int rows) : rows_(static_cast<std::size_t>(rows), std::string(80, ' ')) {}

  void Apply(const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] != '\x1b') {
        Put(out[i]);
        continue;
      }
      ASSERT_EQ(out[i + 1], '[');
      // Starts with one zero, so a sequence without parameters still yields an entry, which
      // Control reads as the default. "3;25" gives {3, 25}.
      std::vector<int> numbers{0};
      std::size_t j = i + 2;
      for (; out[j] == ';' || (out[j] >= '0' && out[j] <= '9'); ++j) {
        if (out[j] == ';') {
          numbers.push_back(0);
        } else {
          numbers.back() = numbers.back() * 10 + (out[j] - '0');
        }
      }
      Control(out[j], numbers);
      // Stops on the final byte; the loop's own increment then steps past it.
      i = j;
    }
  }
  std::string RowText(int row) const {
    std::string text = rows_[static_cast<std::size_t>(row - 1)];
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  int Height() const { return static_cast<int>(rows_.size()); }
  void Put(char c) {
    // After column 80 the cursor waits at 81: further characters are dropped, with no wrap into
    // the next row.
    if (column_ <= 80)
      rows_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = c;
    ++column_;
  }
  void Control(char final, const std::vector<int>& n) {
    const auto at = [&n](std::size_t k, int fallback) {
      return k < n.size() && n[k] != 0 ? n[k] : fallback;
    };
    switch (final) {
      case 'H':
        row_ = at(0, 1);
        column_ = at(1, 1);
        break;
      case 'r':
        top_ = at(0, 1);
        bottom_ = at(1, Height());
        // Setting the region homes the cursor, so the renderer must position it after this
        // sequence and before the deletion.
        row_ = column_ = 1;
        break;
      case 'M':
        ASSERT_GE(row_, top_);
        ASSERT_LE(row_, bottom_);
        for (int k = 0; k < at(0, 1); ++k) {
          rows_.erase(rows_.begin() + (row_ - 1));
          // The erase has moved all lower rows up by one, so inserting at this index puts the
          // blank on row bottom_ and pushes the rows below the region back to their places.
          rows_.insert(rows_.begin() + (bottom_ - 1), std::string(80, ' '));
        }
        break;
      case 'm':
        break;
      case 'K':
        for (int c = column_; c <= 80; ++c)
          rows_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(c - 1)] = ' ';
        break;
      default:
        // Fails on anything else, including the X and G sequences sent for characters that may
        // show narrow; this image is for ASCII text.
        FAIL() << "unexpected sequence ending in " << final;
    }
  }

  std::vector<std::string> rows_;
  int row_ = 1;
  int column_ = 1;
  int top_ = 1;
  int bottom_ = 25;
};

// Scrolls of the window and of the whole screen, in runs of every length,
// on terminals that hold the scrolled rows and on one that does not: after
// every render the terminal shows what the model holds.
TEST(RenderScroll, TerminalFollowsTheModelThroughScrolls) {
  struct Case {
    int terminal_rows;
    std::vector<int> lines_per_render;  // window lines, negative for system lines
  };
  // The window of rows 3 to 25 is 23 high, so runs of 22, 23 and 24 lines lie around the limit
  // where a scroll is redrawn instead of repeated; -25 and -26 do the same for the whole screen.
  // With 24 terminal rows, a region ending at row 25 does not fit and is redrawn.
  const std::vector<Case> cases = {
      {25, {1, 1, 1, 30, 2, -1, -3, 1, 22, 23, 24, -25, -26, 5}},
      {30, {3, -2, 40, -1, 1}},
      {24, {1, 1, -1, 25, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("terminal rows " + std::to_string(c.terminal_rows));
    DisplayConverter converter{DisplayEncoding::kUtf8};
    ScreenModel screen;
    screen.Clear(TextAttribute::kWhite);
    screen.Write("banner", TextAttribute::kWhite, Scope::kWholeScreen);
    screen.SetWindow(3, 25);
    // Lives through all renders of the case, as the model does, so a row left wrong by one render
    // can still show up in a later one.
    TerminalImage terminal(c.terminal_rows);
    const TerminalSize size{c.terminal_rows, 80};
    int number = 0;
    for (const int lines : c.lines_per_render) {
      const Scope scope = lines < 0 ? Scope::kWholeScreen : Scope::kWindow;
      for (int k = 0; k < std::abs(lines); ++k) {
        screen.Write("line " + std::to_string(++number), TextAttribute::kWhite, scope);
        screen.LineEnd(TextAttribute::kWhite, scope);
      }
      std::string out;
      RenderDirtyRows(screen, size, converter, out);
      // Must follow the render, which reads the dirty marks and pending scrolls; left in place,
      // the same scrolls would be repeated next time.
      screen.ClearDirty();
      terminal.Apply(out);
      for (int row = 1; row <= std::min(c.terminal_rows, 25); ++row) {
        ASSERT_EQ(terminal.RowText(row), screen.RowText(row))
            << "row " << row << " after line " << number;
      }
    }
  }
}

TEST(RenderScroll, OneWindowLineDrawsOneRow) {
  ScreenModel screen;
  screen.SetWindow(3, 25);
  // More line ends than the window has rows, so the cursor is at row 25 and the next line end
  // scrolls.
  for (int i = 0; i < 30; ++i) screen.LineEnd(TextAttribute::kWhite, Scope::kWindow);
  screen.ClearDirty();
  screen.Write("new", TextAttribute::kWhite, Scope::kWindow);
  screen.LineEnd(TextAttribute::kWhite, Scope::kWindow);
  DisplayConverter converter{DisplayEncoding::kUtf8};
  std::string out;
  RenderDirtyRows(screen, {}, converter, out);
  // The scroll carries "new" from row 25 to row 24. Rows 3 to 23 are moved by the terminal's own
  // line deletion, and just rows 24 and 25 are sent as text.
  EXPECT_EQ(out, "\x1b[0;37;40m\x1b[3;25r\x1b[3;1H\x1b[1M\x1b[r\x1b[24;1H\x1b[0;37;40mnew" +
                     std::string(77, ' ') + "\x1b[25;1H\x1b[0;37;40m" + std::string(80, ' '))
      << "the blank row the scroll brings in has the screen's colours too";
}

}  // namespace
}  // namespace dorozov
