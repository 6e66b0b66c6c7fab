#include "text/text_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/error_code.h"

namespace dorozov {
namespace {

using namespace std::string_literals;

TEST(IsLeadByteTest, RangesOfTheFirstByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool lead = (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
    EXPECT_EQ(IsLeadByte(static_cast<unsigned char>(byte)), lead) << byte;
  }
}

TEST(TrimTextTest, RemovesSpacesAndWholeFullWidthSpacesAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"  ab  ", "ab"},
      {"", ""},
      {"    ", ""},
      {" \x81\x40 \x81\x40\x81\x40 ", ""},
      {"\x81\x40"
       "a b\x81\x40",
       "a b"},
      {"a\x81\x40"
       "b",
       "a\x81\x40"
       "b"},
      {"\tab\t", "\tab\t"},
      {" \tab\t ", "\tab\t"},
      // The 40h is the second byte of nothing: the 82h 81h before it is one
      // character, so it is an "@" and stays.
      {"\x82\x81\x40", "\x82\x81\x40"},
      {"\x82\x81\x40 ", "\x82\x81\x40"},
      {"\x81\x81\x40", "\x81\x81\x40"},
      {"\x88\x9f\x81\x40", "\x88\x9f"},
      {" \x40", "\x40"},
      {"ab\x81", "ab\x81"},
      {" \xb1\xb2 ", "\xb1\xb2"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimText(c.text), c.trimmed) << c.text;
}

TEST(UpperTextTest, CapitalisesAsciiAndFullWidthLettersOnly) {
  struct Case {
    std::string text;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"abc", "ABC"},
      {"`az{AZ09", "`AZ{AZ09"},
      {"\x82\x81\x82\x82\x82\x83", "\x82\x60\x82\x61\x82\x62"},  // full-width abc
      {"\x82\x9a", "\x82\x79"},                                  // full-width z
      {"\x82\x80\x82\x9b\x82\x60", "\x82\x80\x82\x9b\x82\x60"},
      {"\xb1\xb2\xdf", "\xb1\xb2\xdf"},          // katakana
      {"\x8a\xbf\x8e\x9a", "\x8a\xbf\x8e\x9a"},  // kanji
      // Second bytes in the ASCII letter range belong to their character.
      {"\x83\x61\x82\x7a", "\x83\x61\x82\x7a"},
      {"\x82"
       "a",
       "\x82"
       "a"},
      {"ab\x82", "AB\x82"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperText(c.text), c.upper) << c.text;
}

TEST(JoinTextTest, JoinsUpToTheTextLimit) {
  EXPECT_EQ(JoinText({"ab", "", "cd"}), "abcd");
  const std::string half(kTextLimit / 2, 'x');
  EXPECT_EQ(JoinText({half, half, "y"}).size(), kTextLimit);
  EXPECT_EQ(ErrorCodeOf([&] { JoinText({half, half, "yz"}); }), kIllegalFunctionCall);
}

// An input file over a string that shows only `view_sizes` bytes at a time,
// in turn, so line ends fall across views. Only the reading calls work.
class StringFile : public FileServices {
 public:
  StringFile(std::string data, std::vector<std::size_t> view_sizes)
      : data_(std::move(data)), view_sizes_(std::move(view_sizes)) {}

  int read_aheads() const { return read_aheads_; }

  std::string_view ReadAhead(int number) override {
    CheckNumber(number);
    ++read_aheads_;
    shown_ = std::min(view_sizes_[turn_++ % view_sizes_.size()], data_.size() - pos_);
    return std::string_view(data_).substr(pos_, shown_);
  }
  void Consume(int number, std::size_t count) override {
    CheckNumber(number);
    if (count > shown_) throw std::logic_error("consumed more than was shown");
    pos_ += count;
    shown_ = 0;
  }

  void Open(int, const Text&, OpenMode) override { Unused(); }
  void Close(int) override { Unused(); }
  void CloseAll() override { Unused(); }
  bool IsOpen(int) const override { Unused(); }
  std::size_t Read(int, char*, std::size_t) override { Unused(); }
  void Write(int, std::string_view) override { Unused(); }
  void Seek(int, std::uint64_t) override { Unused(); }
  std::uint64_t Length(int) override { Unused(); }
  void Delete(const Text&) override { Unused(); }
  void Rename(const Text&, const Text&) override { Unused(); }
  void ChangeDirectory(const Text&) override { Unused(); }
  bool Exists(const Text&) override { Unused(); }
  std::optional<FileIdentity> Identify(const Text&) override { Unused(); }
  void LockDirectory(const Text&) override { Unused(); }
  void BeginBatch() override { Unused(); }
  void EndBatch() override { Unused(); }

  static constexpr int kNumber = 2;

 private:
  static void CheckNumber(int number) {
    if (number != kNumber) throw std::logic_error("wrong file number");
  }
  [[noreturn]] static void Unused() { throw std::logic_error("not an input file operation"); }

  std::string data_;
  std::vector<std::size_t> view_sizes_;
  std::size_t pos_ = 0;
  std::size_t shown_ = 0;
  std::size_t turn_ = 0;
  int read_aheads_ = 0;
};

// Every way of cutting the file into views must give the same lines.
const std::vector<std::vector<std::size_t>> kViewPatterns = {{1}, {2}, {3}, {1, 3, 2}, {1000}};

std::vector<std::string> ReadAllLines(StringFile& file) {
  std::vector<std::string> lines;
  while (!AtEndOfFile(file, StringFile::kNumber)) {
    lines.push_back(ReadTextLine(file, StringFile::kNumber));
  }
  return lines;
}

// The same through one buffer that every line replaces.
std::vector<std::string> ReadAllLinesIntoOneBuffer(StringFile& file) {
  std::vector<std::string> lines;
  std::string line = "left from before";
  while (!AtEndOfFile(file, StringFile::kNumber)) {
    ReadTextLine(file, StringFile::kNumber, line);
    lines.push_back(line);
  }
  return lines;
}

TEST(ReadTextLineTest, SplitsLinesAtCrAndCrLf) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ab\r\ncd\r\n", {"ab", "cd"}},
      {"ab\rcd\r", {"ab", "cd"}},
      {"ab\r\n\r\ncd", {"ab", "", "cd"}},
      {"\r\n\r\n", {"", ""}},
      {"ab\r\r\nc\rd", {"ab", "", "c", "d"}},
      {"ab\r\n\ncd\r", {"ab", "\ncd"}},
      {"ab\ncd\nef\r\n", {"ab\ncd\nef"}},
      {"ab\n\rcd\r\n", {"ab\n\rcd"}},
      {"\n\r\n\r\r", {"\n\r\n\r"}},
      {"a\0b\0\0\r\n\0\r"s, {"ab", ""}},
      {"\0\0"s, {""}},
      {"ab\r\ncd\x1a"
       "ef\r\n",
       {"ab", "cd"}},
      {"ab\r\x1a\n", {"ab"}},
      {"\x1a"
       "ab\r\n",
       {}},
      {"", {}},
      {"\x82\x0d\x81\x40\r\n", {"\x82", "\x81\x40"}},
  };
  for (const Case& c : cases) {
    for (const auto& views : kViewPatterns) {
      StringFile file(c.data, views);
      EXPECT_EQ(ReadAllLines(file), c.lines)
          << testing::PrintToString(c.data) << " views of " << views[0];
      EXPECT_EQ(ErrorCodeOf([&] { ReadTextLine(file, StringFile::kNumber); }), kInputPastEndOfFile);
      EXPECT_TRUE(AtEndOfFile(file, StringFile::kNumber));
      StringFile again(c.data, views);
      EXPECT_EQ(ReadAllLinesIntoOneBuffer(again), c.lines)
          << testing::PrintToString(c.data) << " into one buffer, views of " << views[0];
    }
  }
}

// Line ends, NULs and the Ctrl-Z at every place of the first words of a
// view, amid bytes that are passed a word at a time (1Bh and above, high
// bytes, Shift-JIS lead bytes) and bytes that are not (tabs, other control
// bytes).
TEST(ReadTextLineTest, FindsEachLineEndWhereverItFallsInAWord) {
  const std::string alphabet = "\x1b\x1c x\x7f\x80\x81\xff\t\x19\x01~";
  const auto filler = [&](std::size_t length, std::size_t shift) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[(i + shift) % alphabet.size()];
    return text;
  };
  for (std::size_t first = 0; first <= 17; ++first) {
    for (std::size_t second = 0; second <= 17; second += 3) {
      const std::string a = filler(first, second);
      const std::string b = filler(second, first);
      const std::string c = filler(first % 9, 5);
      const std::string data = a + "\r\n" + b + "\0"s + c + "\r-" + b + "\n\r" + a + "\x1a" + c;
      const std::vector<std::string> lines = {a, b + c, "-" + b + "\n\r" + a};
      for (const auto& views : {std::vector<std::size_t>{1000}, std::vector<std::size_t>{13, 5}}) {
        StringFile file(data, views);
        ASSERT_EQ(ReadAllLines(file), lines) << testing::PrintToString(data);
      }
    }
  }
}

// Appending keeps what the text held; the limit bounds the line alone, and
// past the end the text is left as it was.
TEST(ReadTextLineTest, AppendsALineToWhatTheTextHolds) {
  const std::string longest(kTextLimit, 'x');
  for (const auto& views : kViewPatterns) {
    StringFile file("ab\r\n" + longest + "\r\n" + longest + "y\r\n", views);
    std::string text = "held\r\n";
    AppendTextLine(file, StringFile::kNumber, text);
    EXPECT_EQ(text, "held\r\nab");
    text = longest;
    AppendTextLine(file, StringFile::kNumber, text);
    EXPECT_EQ(text, longest + longest);
    EXPECT_EQ(ErrorCodeOf([&] { AppendTextLine(file, StringFile::kNumber, text); }),
              kIllegalFunctionCall);
    StringFile ended("cd\x1a", views);
    text = "held";
    AppendTextLine(ended, StringFile::kNumber, text);
    EXPECT_EQ(ErrorCodeOf([&] { AppendTextLine(ended, StringFile::kNumber, text); }),
              kInputPastEndOfFile);
    EXPECT_EQ(text, "heldcd");
    std::string line = "kept";
    EXPECT_EQ(ErrorCodeOf([&] { ReadTextLine(ended, StringFile::kNumber, line); }),
              kInputPastEndOfFile);
    EXPECT_EQ(line, "kept");
  }
}

TEST(ReadTextLineTest, LinesUpToTheTextLimit) {
  const std::string longest(kTextLimit, 'x');
  for (const auto& views : kViewPatterns) {
    StringFile fits(longest + "\r\n\0"s + longest + "\0\r"s, views);
    EXPECT_EQ(ReadAllLines(fits), (std::vector<std::string>{longest, longest}));
    StringFile too_long(longest + "y\r\n", views);
    EXPECT_EQ(ErrorCodeOf([&] { ReadTextLine(too_long, StringFile::kNumber); }),
              kIllegalFunctionCall);
    // The CR after an LF is a byte of the line, and the one too many.
    StringFile too_long_at_cr(std::string(kTextLimit - 1, 'x') + "\n\r\r\n", views);
    EXPECT_EQ(ErrorCodeOf([&] { ReadTextLine(too_long_at_cr, StringFile::kNumber); }),
              kIllegalFunctionCall);
  }
}

TEST(ReadTextLineTest, TakesWholeViewsAtATime) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += std::string(300, 'a') + "\r\n";
  StringFile file(data, {4096});
  EXPECT_EQ(ReadAllLines(file).size(), 100u);
  // A few calls a line, however long the line is.
  EXPECT_LT(file.read_aheads(), 500);
}

}  // namespace
}  // namespace dorozov
