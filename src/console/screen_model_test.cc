/*
 * Checks the screen model and the line echo through their public calls, reading results back from
 * row text, cells, cursor and scroll count. Tests on the banner fixture start with the cursor at
 * (3, 1) in window 3..25, so expected positions follow from counting rows: 22 line ends reach row
 * 25 without scrolling and the next one scrolls. Two randomized tests instead build a pair of
 * identical models and compare a batched write with the same output written piecewise. Their
 * generators have fixed seeds, so a failing trial comes up again on the next run.
 */
#include "console/screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/sjis_codec.h"
#include "console/line_echo.h"

namespace dorozov {
namespace {

using Scope = ScreenModel::Scope;
using Cursor = ScreenModel::Cursor;
constexpr TextAttribute kWhite = TextAttribute::kWhite;
constexpr TextAttribute kBlink = TextAttribute::kBlinkingWhite;

std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

// A screen as the program sets it up: banner on rows 1 and 2, window 3..25.
class WindowedScreen : public ::testing::Test {
 protected:
  // May be called again within a test to start over: Clear homes the cursor but keeps the window,
  // and the banner lines go to rows 1 and 2 without scrolling. The scroll count is not reset.
  void SetUp() override {
    screen.Clear(kWhite);
    Line("BANNER ONE");
    Line("BANNER TWO");
    screen.SetWindow(3, 25);
  }
  void Line(const std::string& text, Scope scope = Scope::kWindow) {
    screen.Write(text, kWhite, scope);
    screen.LineEnd(kWhite, scope);
  }
  ScreenModel screen;
};

// One step of output: a text, or a line end when `line_end` is set.
struct Step {
  std::string text;
  bool line_end = false;
};
Step Text(std::string text) { return {std::move(text), false}; }
Step End() { return {"", true}; }

struct WrapCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> rows_from_3;  // expected rows 3, 4, ... (Shift-JIS)
  Cursor cursor;
};

// Eighty characters leave the cursor at (3, 81), so a line end goes to row 4 and not row 5, while
// an 81st character goes to (4, 1). With 79 characters before it a kanji moves whole to row 4,
// columns 1-2, and its line end then gives (5, 1).
TEST_F(WindowedScreen, WrapRules) {
  const std::string kanji = Sjis("漢");
  const std::string kata = "\xB1";  // single-byte katakana
  const std::vector<WrapCase> cases = {
      {"80 columns and a line end take one row",
       {Text(std::string(80, 'A')), End(), Text("x")},
       {std::string(80, 'A'), "x"},
       {4, 2}},
      {"the wrap waits after column 80",
       {Text(std::string(80, 'A'))},
       {std::string(80, 'A'), ""},
       {3, 81}},
      {"the 81st column begins the next row",
       {Text(std::string(81, 'A'))},
       {std::string(80, 'A'), "A"},
       {4, 2}},
      {"a double-byte character is not split at column 80",
       {Text(std::string(79, 'B') + kanji), End()},
       {std::string(79, 'B'), kanji, ""},
       {5, 1}},
      {"a double-byte character fits columns 79-80 and the wrap waits",
       {Text(std::string(78, 'B') + kanji), End(), Text("y")},
       {std::string(78, 'B') + kanji, "y"},
       {4, 2}},
      {"single-byte katakana take one column",
       {Text(std::string(79, 'C') + kata + kata)},
       {std::string(79, 'C') + kata, kata},
       {4, 2}},
      {"an empty text and a line end give an empty row",
       {Text("a"), End(), Text(""), End(), Text("b")},
       {"a", "", "b"},
       {5, 2}},
      {"texts written in pieces continue on the row",
       {Text("ab"), Text(kanji), Text("c"), End()},
       {"ab" + kanji + "c", ""},
       {4, 1}},
  };
  for (const WrapCase& c : cases) {
    SetUp();
    for (const Step& step : c.steps) {
      if (step.line_end) {
        screen.LineEnd(kWhite, Scope::kWindow);
      } else {
        screen.Write(step.text, kWhite, Scope::kWindow);
      }
    }
    for (std::size_t i = 0; i < c.rows_from_3.size(); ++i) {
      EXPECT_EQ(screen.RowText(3 + static_cast<int>(i)), c.rows_from_3[i])
          << c.name << ", row " << 3 + i;
    }
    EXPECT_EQ(screen.cursor(), c.cursor) << c.name;
  }
}

TEST_F(WindowedScreen, DoubleByteCharacterOccupiesTwoCells) {
  screen.Write(std::string(79, 'B') + Sjis("漢"), kWhite, Scope::kWindow);
  EXPECT_EQ(screen.Cell(3, 80).byte, ' ');
  EXPECT_EQ(screen.Cell(4, 1).kind, ScreenCell::Kind::kLead);
  EXPECT_EQ(screen.Cell(4, 2).kind, ScreenCell::Kind::kTrail);
  EXPECT_EQ(screen.Cell(4, 3).kind, ScreenCell::Kind::kSingle);
}

TEST_F(WindowedScreen, WindowScrollsAndBannerStays) {
  for (int i = 1; i <= 30; ++i) Line("line " + std::to_string(i));
  EXPECT_EQ(screen.RowText(1), "BANNER ONE");
  EXPECT_EQ(screen.RowText(2), "BANNER TWO");
  // The last line stands on row 24, the cursor on the blank row 25.
  for (int row = 3; row <= 24; ++row) {
    EXPECT_EQ(screen.RowText(row), "line " + std::to_string(row + 6)) << "row " << row;
  }
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.cursor(), (Cursor{25, 1}));
  EXPECT_EQ(screen.scroll_count(), 8u);
}

// The attribute passed to the line end colours the row it brings in, and the row moved up keeps
// its own: "last" goes from row 25 to 24 still white.
TEST_F(WindowedScreen, ScrolledInRowTakesTheCurrentAttribute) {
  for (int i = 1; i <= 22; ++i) Line("line");
  screen.Write("last", kWhite, Scope::kWindow);
  screen.LineEnd(kBlink, Scope::kWindow);
  EXPECT_EQ(screen.Cell(25, 1).attribute, kBlink);
  EXPECT_EQ(screen.Cell(25, 80).attribute, kBlink);
  EXPECT_EQ(screen.Cell(24, 1).attribute, kWhite);
}

TEST_F(WindowedScreen, WrapOnBottomRowScrollsWindowOnly) {
  for (int i = 1; i <= 22; ++i) Line("line " + std::to_string(i));
  screen.Write(std::string(85, 'Z'), kWhite, Scope::kWindow);
  EXPECT_EQ(screen.RowText(1), "BANNER ONE");
  EXPECT_EQ(screen.RowText(3), "line 2");
  EXPECT_EQ(screen.RowText(24), std::string(80, 'Z'));
  EXPECT_EQ(screen.RowText(25), "ZZZZZ");
}

// Where the fatal report line lands: a line end comes first, and an empty
// row at column 1 stays empty.
struct ReportCase {
  const char* name;
  std::vector<Step> before;
  int report_row;
};

// A waiting wrap is used up by the line end: from (3, 81) the report lands on row 4, the same as
// after a short prompt. A completed message leaves (4, 1), so the line end skips that row and the
// report lands on row 5.
TEST_F(WindowedScreen, ReportLinePosition) {
  const std::vector<ReportCase> cases = {
      {"after a completed line, one empty row", {Text("message"), End()}, 5},
      {"after a text without line end, the next row", {Text("prompt")}, 4},
      {"after a full row whose wrap waits, the next row", {Text(std::string(80, 'A'))}, 4},
      {"from column 1 of an empty row, that row stays empty", {}, 4},
  };
  for (const ReportCase& c : cases) {
    SetUp();
    for (const Step& step : c.before) {
      if (step.line_end) {
        screen.LineEnd(kWhite, Scope::kWindow);
      } else {
        screen.Write(step.text, kWhite, Scope::kWindow);
      }
    }
    const int row_before = screen.cursor().row;
    const std::string text_before = screen.RowText(row_before);
    screen.LineEnd(kWhite, Scope::kWholeScreen);
    screen.Write("REPORT", kWhite, Scope::kWholeScreen);
    EXPECT_EQ(screen.RowText(c.report_row), "REPORT") << c.name;
    EXPECT_EQ(screen.RowText(row_before), text_before) << c.name;
  }
}

TEST_F(WindowedScreen, SystemLineEndOnRow25ScrollsWholeScreen) {
  for (int i = 1; i <= 23; ++i) Line("line " + std::to_string(i));
  // Window output keeps the banner; the cursor is on row 25.
  ASSERT_EQ(screen.RowText(1), "BANNER ONE");
  screen.Write("*Break*", kWhite, Scope::kWholeScreen);
  screen.LineEnd(kWhite, Scope::kWholeScreen);
  EXPECT_EQ(screen.RowText(1), "BANNER TWO");
  EXPECT_EQ(screen.RowText(2), "line 2");
  EXPECT_EQ(screen.RowText(24), "*Break*");
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.cursor(), (Cursor{25, 1}));
}

TEST_F(WindowedScreen, SystemTextWrapsOverWholeScreen) {
  for (int i = 1; i <= 23; ++i) Line("line " + std::to_string(i));
  screen.Write(std::string(83, 'S'), kWhite, Scope::kWholeScreen);
  EXPECT_EQ(screen.RowText(1), "BANNER TWO");
  EXPECT_EQ(screen.RowText(25), "SSS");
}

TEST(ScreenModelBeforeWindow, WholeScreenIsTheWindow) {
  ScreenModel screen;
  screen.Clear(kWhite);
  for (int i = 1; i <= 26; ++i) {
    screen.Write("row " + std::to_string(i), kWhite, Scope::kWindow);
    screen.LineEnd(kWhite, Scope::kWindow);
  }
  EXPECT_EQ(screen.RowText(1), "row 3");
  EXPECT_EQ(screen.RowText(24), "row 26");
}

TEST(ScreenModelClear, BlanksInAttributeAndKeepsWindow) {
  ScreenModel screen;
  screen.SetWindow(3, 25);
  screen.Write("text", kWhite, Scope::kWindow);
  // Without this reset the dirty check on row 25 would pass from the constructor's marks alone.
  screen.ClearDirty();
  screen.Clear(kBlink);
  EXPECT_EQ(screen.cursor(), (Cursor{1, 1}));
  EXPECT_EQ(screen.RowText(3), "");
  EXPECT_EQ(screen.Cell(3, 1).attribute, kBlink);
  EXPECT_TRUE(screen.IsDirty(25));
  EXPECT_EQ(screen.window_top(), 3);
}

// Column 2 holds the trail of the first character. Writing there blanks its lead in column 1 as a
// single cell, and the second character in columns 3-4 stays whole.
TEST(ScreenModelOverwrite, HalfOfADoubleByteCharacterIsBlanked) {
  ScreenModel screen;
  screen.Write(Sjis("漢字"), kWhite, Scope::kWindow);
  screen.SetCursor({1, 2});
  screen.Write("x", kWhite, Scope::kWindow);
  EXPECT_EQ(screen.RowText(1), " x" + Sjis("字"));
  EXPECT_EQ(screen.Cell(1, 1).kind, ScreenCell::Kind::kSingle);
}

// A text of single-byte characters written at once leaves every cell,
// attribute, the cursor and the dirty rows as writing it one character at a
// time does, over rows of mixed single- and double-byte characters, from
// any column, also where it runs past column 80 or starts on a trail byte.
TEST(ScreenModelOverwrite, ARunOfSingleByteTextIsWrittenAsCharacterByCharacter) {
  const std::string kanji = Sjis("漢");
  std::mt19937 random(5);
  for (int trial = 0; trial < 400; ++trial) {
    std::string row;
    while (row.size() < 80) row += (random() % 2 != 0) ? kanji : std::string(1, 'a');
    // Runs from 1 to 82 and is capped at 81 below, so the state with a waiting wrap is tried too.
    const int column = 1 + static_cast<int>(random() % 82);
    std::string text;
    for (std::size_t n = random() % 90; n > 0; --n) text.push_back(static_cast<char>('A' + n % 26));
    ScreenModel at_once;
    ScreenModel one_by_one;
    for (ScreenModel* screen : {&at_once, &one_by_one}) {
      // Three rows are enough: at most 89 characters from column 81 take 80 cells of row 4 and 9
      // of row 5, so nothing scrolls.
      screen->SetWindow(3, 5);
      screen->Write(row, kWhite, Scope::kWindow);
      screen->ClearDirty();
      screen->SetCursor({3, std::min(column, 81)});
    }
    at_once.Write(text, kBlink, Scope::kWindow);
    // A view of one character is too short for WriteSingleRun, which wants at least two, so this
    // side takes the general path in Write and serves as the reference.
    for (char c : text) one_by_one.Write(std::string_view(&c, 1), kBlink, Scope::kWindow);
    SCOPED_TRACE("column " + std::to_string(column) + ", " + std::to_string(text.size()) +
                 " characters over " + row);
    for (int r = 1; r <= ScreenModel::kRows; ++r) {
      for (int c = 1; c <= ScreenModel::kColumns; ++c)
        ASSERT_EQ(at_once.Cell(r, c), one_by_one.Cell(r, c)) << r << "," << c;
      ASSERT_EQ(at_once.IsDirty(r), one_by_one.IsDirty(r)) << r;
    }
    ASSERT_EQ(at_once.cursor(), one_by_one.cursor());
  }
}

// A run of lines leaves the model as writing them one by one does: cells,
// dirty rows, pending scrolls, scroll count and cursor. The runs start
// anywhere, inside the scope or not, after earlier scrolls of other rows, and
// mix short lines with full rows, longer ones and double-byte characters.
TEST(ScreenModelWriteLines, ARunLeavesTheModelAsLineAfterLineDoes) {
  const std::string kanji = Sjis("漢");
  std::mt19937 random(7);
  // WriteLines may skip a line only when it is single-byte and fits one row. Empty, short,
  // 80-column and katakana lines qualify; the lines of 81 to 180 columns and the kanji line do
  // not, and the first of those ends the skipping.
  const auto random_line = [&] {
    switch (random() % 6) {
      case 0:
        return std::string();
      case 1:
        return std::string(80, 'F');
      case 2:
        return std::string(81 + random() % 100, 'L');
      case 3:
        return "x" + kanji + "y";
      case 4:
        return std::string(79, 'k') + "\xB1";  // ends in single-byte katakana
      default:
        return std::string("File not found").substr(0, 1 + random() % 14);
    }
  };
  for (int trial = 0; trial < 600; ++trial) {
    const int top = 1 + static_cast<int>(random() % 25);
    const int bottom = top + static_cast<int>(random() % (26 - top));
    const Scope scope = random() % 4 == 0 ? Scope::kWholeScreen : Scope::kWindow;
    // Half the trials use plain lines throughout, so that a skipped stretch is not cut short by a
    // line that needs writing.
    const bool plain_lines = random() % 2 == 0;
    std::string text;
    std::vector<std::size_t> ends;
    for (std::size_t n = random() % 70; n > 0; --n) {
      text += plain_lines ? std::string("File not found") : random_line();
      ends.push_back(text.size());
    }
    // Skipping needs column 1 and a row inside the scope; other starts, column 81 included, must
    // give the same result by ordinary writing.
    const Cursor start{1 + static_cast<int>(random() % 25), 1 + static_cast<int>(random() % 81)};
    const int other_scrolls = static_cast<int>(random() % 20);
    ScreenModel at_once;
    ScreenModel one_by_one;
    for (ScreenModel* screen : {&at_once, &one_by_one}) {
      // Seeded by the trial and separate from the outer generator, so both models get the same
      // rows; drawing from `random` would give them different ones.
      std::mt19937 same(static_cast<unsigned>(trial));
      for (int r = 1; r <= ScreenModel::kRows; ++r) {
        screen->SetCursor({r, 1});
        // Ends at 78 or 79 columns, so no row wraps and filling row 25 does not scroll.
        std::string row;
        while (row.size() < 78) row += (same() % 3 == 0) ? kanji : std::string(1, 'a');
        screen->Write(row, kWhite, Scope::kWholeScreen);
      }
      screen->ClearDirty();
      // Scrolls of alternating regions, up to more than the model keeps.
      for (int i = 0; i < other_scrolls; ++i) {
        // Windows 1..25 and 2..25 alternate, so no two of these scrolls merge into one step. The
        // model keeps 16 steps; the 17th scroll marks every row dirty and empties the list, and an
        // 18th starts it again.
        screen->SetWindow(1 + i % 2, 25);
        screen->SetCursor({25, 1});
        screen->LineEnd(kWhite, Scope::kWindow);
      }
      screen->SetWindow(top, bottom);
      screen->SetCursor(start);
    }
    at_once.WriteLines(text, ends, kBlink, scope);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const std::size_t begin = i == 0 ? 0 : ends[i - 1];
      one_by_one.Write(std::string_view(text).substr(begin, ends[i] - begin), kBlink, scope);
      one_by_one.LineEnd(kBlink, scope);
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ": window " + std::to_string(top) + ".." +
                 std::to_string(bottom) + ", " + std::to_string(ends.size()) + " lines from " +
                 std::to_string(start.row) + "," + std::to_string(start.column));
    for (int r = 1; r <= ScreenModel::kRows; ++r) {
      for (int c = 1; c <= ScreenModel::kColumns; ++c)
        ASSERT_EQ(at_once.Cell(r, c), one_by_one.Cell(r, c)) << r << "," << c;
      ASSERT_EQ(at_once.IsDirty(r), one_by_one.IsDirty(r)) << r;
    }
    ASSERT_EQ(at_once.cursor(), one_by_one.cursor());
    ASSERT_EQ(at_once.pending_scrolls(), one_by_one.pending_scrolls());
    ASSERT_EQ(at_once.scroll_count(), one_by_one.scroll_count());
  }
}

// The first line end only moves to row 2. The second scrolls and blanks row 2 in blink; the third
// moves that row up and blanks row 2 in white. The model refills its one prepared blank row when
// the attribute changes, so row 1 must hold its own copy.
TEST(ScreenModelScroll, RowsScrolledInAreBlankInTheAttributeOfEachLineEnd) {
  ScreenModel screen;
  screen.SetWindow(1, 2);
  screen.Write("first", kWhite, Scope::kWindow);
  screen.LineEnd(kWhite, Scope::kWindow);
  screen.Write("second", kWhite, Scope::kWindow);
  screen.LineEnd(kBlink, Scope::kWindow);
  EXPECT_EQ(screen.RowText(1), "second");
  EXPECT_EQ(screen.RowText(2), "");
  for (int c = 1; c <= ScreenModel::kColumns; ++c) ASSERT_EQ(screen.Cell(2, c).attribute, kBlink);
  screen.LineEnd(kWhite, Scope::kWindow);
  for (int c = 1; c <= ScreenModel::kColumns; ++c) {
    ASSERT_EQ(screen.Cell(1, c).attribute, kBlink);
    ASSERT_EQ(screen.Cell(2, c).attribute, kWhite);
  }
}

// The echo of typed characters and taking them back.
class LineEchoTest : public WindowedScreen {};

// The typed characters stand at column 3, columns 4-5 and column 6. Two removals take back b and
// both kanji cells, which leaves the cursor at (3, 4), where the next kanji uses the same two
// cells.
TEST_F(LineEchoTest, BackspaceRemovesDoubleByteCharacterAsUnit) {
  screen.Write("Q:", kWhite, Scope::kWindow);
  LineEcho echo(screen, 255, kWhite);
  for (const std::string& c : {std::string("a"), Sjis("漢"), std::string("b")}) echo.Add(c);
  echo.RemoveLast();
  echo.RemoveLast();
  EXPECT_EQ(echo.text(), "a");
  EXPECT_EQ(screen.RowText(3), "Q:a");
  EXPECT_EQ(screen.cursor(), (Cursor{3, 4}));
  echo.Add(Sjis("字"));
  EXPECT_EQ(screen.RowText(3), "Q:a" + Sjis("字"));
}

TEST_F(LineEchoTest, BackspaceAcrossWrappedRow) {
  struct Case {
    const char* name;
    std::string prompt;
    std::vector<std::string> typed;
    int removed;
    std::string row_3;
    Cursor cursor;
    // Where a z typed after the removals must appear. It differs from `cursor` when a wrap is
    // waiting: from (3, 81) the z goes to (4, 1).
    Cursor next_typed_at;
  };
  const std::string kanji = Sjis("漢");
  const std::vector<Case> cases = {
      {"double-byte character moved to the next row",
       std::string(79, 'P'),
       {kanji},
       1,
       std::string(79, 'P'),
       {3, 80},
       {3, 80}},
      {"first character of the next row",
       std::string(79, 'P'),
       {"a", "b"},
       1,
       std::string(79, 'P') + "a",
       {3, 81},
       {4, 1}},
      {"back onto the previous row",
       std::string(79, 'P'),
       {"a", "b"},
       2,
       std::string(79, 'P'),
       {3, 80},
       {3, 80}},
      {"double-byte character at columns 79-80",
       std::string(78, 'P'),
       {kanji, "c"},
       2,
       std::string(78, 'P'),
       {3, 79},
       {3, 79}},
  };
  for (const Case& c : cases) {
    SetUp();
    screen.Write(c.prompt, kWhite, Scope::kWindow);
    LineEcho echo(screen, 255, kWhite);
    for (const std::string& typed : c.typed) ASSERT_TRUE(echo.Add(typed)) << c.name;
    for (int i = 0; i < c.removed; ++i) echo.RemoveLast();
    EXPECT_EQ(screen.RowText(3), c.row_3) << c.name;
    EXPECT_EQ(screen.RowText(4), "") << c.name;
    EXPECT_EQ(screen.cursor(), c.cursor) << c.name;
    echo.Add("z");
    EXPECT_EQ(screen.Cell(c.next_typed_at.row, c.next_typed_at.column).byte, 'z') << c.name;
  }
}

// The kanji's wrap scrolls once after "a" was placed on row 25. Removing the kanji blanks columns
// 1-2 of row 25 and puts the cursor at 25 - 1 = 24, column 81; removing "a" then blanks column 80
// of row 24.
TEST_F(LineEchoTest, BackspaceAfterEchoScrolledTheWindow) {
  for (int i = 1; i <= 22; ++i) Line("line " + std::to_string(i));
  screen.Write(std::string(79, 'P'), kWhite, Scope::kWindow);  // row 25
  LineEcho echo(screen, 255, kWhite);
  echo.Add("a");
  echo.Add(Sjis("漢"));  // wraps and scrolls: the prompt is now on row 24
  ASSERT_EQ(screen.RowText(24), std::string(79, 'P') + "a");
  echo.RemoveLast();
  echo.RemoveLast();
  EXPECT_EQ(screen.RowText(24), std::string(79, 'P'));
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.cursor(), (Cursor{24, 80}));
  EXPECT_EQ(echo.text(), "");
}

TEST_F(LineEchoTest, ByteLimitCountsShiftJisBytes) {
  LineEcho echo(screen, 3, kWhite);
  EXPECT_TRUE(echo.Add("a"));
  EXPECT_TRUE(echo.Add(Sjis("漢")));
  // One byte plus two reaches the limit of 3 exactly and is accepted; a fourth byte is refused
  // before anything is written, so text and row stay as they were.
  EXPECT_FALSE(echo.Add("b"));
  EXPECT_EQ(echo.text(), "a" + Sjis("漢"));
  EXPECT_EQ(screen.RowText(3), "a" + Sjis("漢"));
  echo.RemoveLast();
  EXPECT_TRUE(echo.Add("b"));
  EXPECT_EQ(echo.text(), "ab");
}

// The echo can take back only what it added itself; the prompt was written to the screen directly
// and is out of its reach.
TEST_F(LineEchoTest, BackspaceOnEmptyLineChangesNothing) {
  screen.Write("Q:", kWhite, Scope::kWindow);
  LineEcho echo(screen, 255, kWhite);
  echo.RemoveLast();
  EXPECT_EQ(screen.RowText(3), "Q:");
  EXPECT_EQ(screen.cursor(), (Cursor{3, 3}));
}

}  // namespace
}  // namespace dorozov
