/*
 * Checks the exact escape sequences that rendering a screen model produces. A test writes
 * Shift-JIS text into the model, renders it through a UTF-8 converter into a string, and compares
 * or searches that string, so no terminal is needed. The cursor test calls RenderCursor directly
 * and needs no model.
 */
#include "platform/screen_render.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sjis_codec.h"

namespace dorozov {
namespace {

using Scope = ScreenModel::Scope;

std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

class RenderTest : public ::testing::Test {
 protected:
  // Starts with no dirty rows, so that output comes only from rows a test touches.
  RenderTest() { screen.ClearDirty(); }
  // The dirty marks stay set after a call, so a test that wants an empty second rendering must
  // clear them itself.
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
  // The text fills 2 + 2 + 1 = 5 columns, as the kanji takes two and the katakana one. The other
  // 75 of the 80 are blanks in the white attribute.
  const std::string expected =
      "\x1b[3;1H\x1b[0;37mab\x1b[0;5;37m漢ｱ\x1b[0;37m" + std::string(75, ' ');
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
  screen.Write(std::string(39, 'A') + Sjis("漢") + "B", TextAttribute::kWhite, Scope::kWindow);
  screen.SetCursor({25, 1});
  screen.Write("bottom", TextAttribute::kWhite, Scope::kWindow);
  // The kanji covers columns 40 and 41, and a 40-column terminal has room only for its first half.
  const std::string out = Render({24, 40});
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37m" + std::string(39, 'A') + " ")
      << "half a double-byte character at the edge shows as a blank; row 25 is not drawn";
}

TEST_F(RenderTest, WiderTerminalHasTheRestOfTheRowErased) {
  screen.Write("x", TextAttribute::kWhite, Scope::kWindow);
  EXPECT_NE(Render({25, 132}).find("\x1b[K"), std::string::npos);
  screen.MarkAllDirty();
  // On an 80-column terminal an erase at the waiting cursor would take
  // column 80 with it.
  EXPECT_EQ(Render({25, 80}).find("\x1b[K"), std::string::npos);
}

TEST_F(RenderTest, CharacterThatMayShowNarrowIsPlacedExplicitly) {
  screen.Write("a" + Sjis("─") + "b", TextAttribute::kWhite, Scope::kWindow);
  const std::string out = Render();
  // The line character starts at column 2 and owns two columns. Both are erased first, and "b" is
  // then placed at column 2 + 2 = 4, wherever the terminal left its cursor.
  EXPECT_NE(out.find("a\x1b[2X─\x1b[4Gb"), std::string::npos);
}

TEST_F(RenderTest, UnassignedDoubleByteCodeShowsAsGeta) {
  screen.Write("\x85\x40", TextAttribute::kWhite, Scope::kWindow);
  EXPECT_NE(Render().find("〓"), std::string::npos);
}

TEST(RenderCursor, WaitingWrapShowsAtColumn80AndClips) {
  std::string out;
  // Column 81 is the model's cursor after a full row, one past the last column.
  RenderCursor({3, 81}, {}, out);
  EXPECT_EQ(out, "\x1b[3;80H");
  out.clear();
  // Row 25 is clamped to the last of 20 rows, while column 10 fits and stays.
  RenderCursor({25, 10}, {20, 80}, out);
  EXPECT_EQ(out, "\x1b[20;10H");
}

}  // namespace
}  // namespace dorozov
