/*
 * Feeds known byte strings through the code set lookup, the key decoder and the text conversions
 * in both directions, and compares the results exactly. The key tests run tables of cases: Decode
 * pushes the bytes one at a time into a decoder and ExpectKeys compares the keys that came out.
 * Expected Shift-JIS is either built from readable UTF-8 by Sjis or spelled as raw bytes. The last
 * test holds the converter against itself, whole text against single characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sjis_codec.h"
#include "console/display_encoding.h"
#include "console/key_decoder.h"
#include "console/screen_model.h"

namespace dorozov {
namespace {

std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

TEST(EncodingForCodeset, ShiftJisNamesPassThroughOthersGetUtf8) {
  const std::vector<std::pair<const char*, DisplayEncoding>> cases = {
      {"UTF-8", DisplayEncoding::kUtf8},
      {"utf8", DisplayEncoding::kUtf8},
      {"ANSI_X3.4-1968", DisplayEncoding::kUtf8},
      {"EUC-JP", DisplayEncoding::kUtf8},
      {"", DisplayEncoding::kUtf8},
      {"SHIFT_JIS", DisplayEncoding::kShiftJis},
      {"Shift-JIS", DisplayEncoding::kShiftJis},
      {"SJIS", DisplayEncoding::kShiftJis},
      {"CP932", DisplayEncoding::kShiftJis},
      {"WINDOWS-31J", DisplayEncoding::kShiftJis},
      {"MS_KANJI", DisplayEncoding::kShiftJis},
  };
  // A mismatch does not stop the loop, and the streamed name tells which row failed.
  for (const auto& [codeset, expected] : cases) {
    EXPECT_EQ(EncodingForCodeset(codeset), expected) << codeset;
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;  // the keys the bytes complete
};

// The decoder is taken by reference and gets single bytes, as from a keyboard, so a character of
// several bytes must be put together across Feed calls.
std::vector<Key> Decode(KeyDecoder& decoder, const std::string& bytes) {
  std::vector<Key> keys;
  for (unsigned char byte : bytes) decoder.Feed(byte, keys);
  return keys;
}

void ExpectKeys(const std::vector<Key>& actual, const std::vector<Key>& expected,
                const char* name) {
  // The sizes are asserted first because the loop indexes both vectors by the length of `actual`.
  // A failed assertion returns from this helper alone, so the calling test goes on with its next
  // case.
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].kind, expected[i].kind) << name << ", key " << i;
    EXPECT_EQ(actual[i].sjis, expected[i].sjis) << name << ", key " << i;
  }
}

Key Char(std::string sjis) { return {Key::Kind::kCharacter, std::move(sjis)}; }
const Key kEnter{Key::Kind::kEnter, {}};
const Key kBackspace{Key::Kind::kBackspace, {}};
const Key kBreak{Key::Kind::kBreak, {}};
const Key kReplaced = Char(std::string(kReplacementSjis));

TEST(KeyDecoder, Utf8Terminal) {
  // Counts matter as much as kinds here: the six bytes of "漢字" give two keys, while C1h B9h gives
  // two replacements, since C1h begins no sequence and B9h is then a stray continuation byte.
  const std::vector<DecodeCase> cases = {
      {"ASCII", "y", {Char("y")}},
      {"kanji in UTF-8 becomes Shift-JIS", "漢字", {Char(Sjis("漢")), Char(Sjis("字"))}},
      {"half-width katakana is one byte", "ｱ", {Char("\xB1")}},
      {"full-width letter", "Ｙ", {Char(Sjis("Ｙ"))}},
      {"CR and LF are Enter", "\r\n", {kEnter, kEnter}},
      {"DEL and BS are Backspace", "\x7f\x08", {kBackspace, kBackspace}},
      {"Ctrl+C byte is the break", "a\x03", {Char("a"), kBreak}},
      {"arrow keys are dropped", "\x1b[A\x1b[D\x1bOBx", {Char("x")}},
      {"sequence with parameters is dropped", "\x1b[1;5Cz", {Char("z")}},
      {"function key with tilde is dropped", "\x1b[15~q", {Char("q")}},
      {"other control bytes are dropped", "\t\x01\x1a", {}},
      // What cannot be taken as typed stands as the replacement, so that
      // "y" with stray bytes around it is never the answer "y".
      {"character without Shift-JIS counterpart", "a😀b", {Char("a"), kReplaced, Char("b")}},
      {"sequence broken by a character, which still counts",
       "\xE6"
       "y",
       {kReplaced, Char("y")}},
      {"sequence broken by Enter", "\xC3\r", {kReplaced, kEnter}},
      {"stray continuation byte",
       "\x97"
       "y",
       {kReplaced, Char("y")}},
      {"byte that begins no sequence", "y\xFF", {Char("y"), kReplaced}},
      {"overlong form", "\xC1\xB9", {kReplaced, kReplaced}},
  };
  for (const DecodeCase& c : cases) {
    // A new decoder for each case keeps an unfinished sequence or escape from reaching into the
    // next one.
    KeyDecoder decoder(DisplayEncoding::kUtf8);
    ExpectKeys(Decode(decoder, c.bytes), c.keys, c.name);
  }
}

TEST(KeyDecoder, ShiftJisTerminal) {
  // After the lead byte 8Ah, 0Dh is no trail byte: the lead becomes the replacement and the Enter
  // still counts.
  const std::vector<DecodeCase> cases = {
      {"double-byte character passes through", Sjis("漢") + "a", {Char(Sjis("漢")), Char("a")}},
      {"katakana byte is a character", "\xB1", {Char("\xB1")}},
      {"lead byte followed by a control byte", "\x8A\r", {kReplaced, kEnter}},
      {"bytes that begin no character", "\x80\xFDz", {kReplaced, kReplaced, Char("z")}},
  };
  for (const DecodeCase& c : cases) {
    KeyDecoder decoder(DisplayEncoding::kShiftJis);
    ExpectKeys(Decode(decoder, c.bytes), c.keys, c.name);
  }
}

TEST(InputToSjis, ReplacesWhatHasNoCounterpart) {
  const std::string replaced(kReplacementSjis);
  EXPECT_EQ(InputToSjis("Yes 漢字ｱ", DisplayEncoding::kUtf8), "Yes " + Sjis("漢字") + "\xB1");
  // The emoji is well-formed, so its four bytes become one replacement, while FFh is replaced
  // alone. The literal is split because "c" is a hex digit and would otherwise join the escape
  // before it.
  EXPECT_EQ(InputToSjis("a😀b\xFF"
                        "c",
                        DisplayEncoding::kUtf8),
            "a" + replaced + "b" + replaced + "c");
  // E6h asks for three bytes but "y" is no continuation byte, so only E6h is replaced and "y" is
  // kept.
  EXPECT_EQ(InputToSjis("\xE6y", DisplayEncoding::kUtf8), replaced + "y") << "a cut-short sequence";
  // With the third byte missing, E6h is replaced alone, and 97h, which begins no sequence, is then
  // replaced as well.
  EXPECT_EQ(InputToSjis("y\xE6\x97", DisplayEncoding::kUtf8), "y" + replaced + replaced)
      << "cut short by the end";
  // Shift-JIS input is returned as it came, even with a byte such as FFh that is no character.
  EXPECT_EQ(InputToSjis("\x8A\xBF\xFF", DisplayEncoding::kShiftJis), "\x8A\xBF\xFF");
}

TEST(DisplayConverter, ConvertsPerCharacter) {
  DisplayConverter utf8(DisplayEncoding::kUtf8);
  EXPECT_EQ(utf8.Text(Sjis("ソート中です") + "\xB1" + "a"), "ソート中ですｱa");
  // Both bytes of the code are consumed for a single "?", so its trail byte 40h does not show up
  // as "@".
  EXPECT_EQ(utf8.Text("x\x85\x40y"), "x?y") << "an unassigned code";
  std::string out;
  EXPECT_FALSE(utf8.AppendCharacter("\x85\x40", out));
  EXPECT_TRUE(out.empty());
  DisplayConverter sjis(DisplayEncoding::kShiftJis);
  EXPECT_EQ(sjis.Text(Sjis("漢")), Sjis("漢"));
}

// Whole texts are converted with ASCII taken in runs; the result must be
// that of converting each character alone, also after text already held.
TEST(DisplayConverter, WholeTextsAsCharacterByCharacter) {
  // The texts mix ASCII runs with every kind of break in them. In the last one the trail byte 5Ch
  // equals a backslash and is followed by a real one, so a run that began inside a character would
  // show.
  const std::vector<std::string> texts = {
      "",
      "File not found",
      Sjis("ソート中です"),
      "ab" + Sjis("漢字") + "cd\xB1\xDF" + "e",
      "x\x85\x40y\x85\x40",  // unassigned codes
      "tail lead \x82",      // a lead byte without its trail byte
      "\x95\x5C\\ \x7F\x80\xA0\xFD\xFF",
  };
  for (const DisplayEncoding encoding : {DisplayEncoding::kUtf8, DisplayEncoding::kShiftJis}) {
    DisplayConverter converter(encoding);
    for (const std::string& text : texts) {
      SCOPED_TRACE("text: \"" + text + "\"");
      // Both results start from text already held, which fails the comparison if AppendText
      // overwrites `out` instead of adding to it.
      std::string expected = "held>";
      for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = SjisCharLength(std::string_view(text).substr(pos));
        // The "?" is added here because AppendCharacter only reports failure; AppendText puts it
        // in by itself.
        if (!converter.AppendCharacter(text.substr(pos, length), expected)) expected += '?';
        pos += length;
      }
      std::string out = "held>";
      converter.AppendText(text, out);
      EXPECT_EQ(out, expected);
      EXPECT_EQ("held>" + converter.Text(text), expected);
    }
  }
}

}  // namespace
}  // namespace dorozov
