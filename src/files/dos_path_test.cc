/*
 * Checks path splitting, the error code for bad paths, upper-casing and wildcard matching, largely
 * through tables with one row per case. Double-byte characters whose second byte has an ASCII
 * value run through the tables, since code that works byte by byte would misread them. ErrorOf
 * turns a thrown RunError into a number that the tests can compare.
 */
#include "files/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"

namespace dorozov {
namespace {

// Shift-JIS characters whose second byte looks like ASCII.
const std::string kSo = "\x83\x5C";    // katakana so: second byte is '\'
// Read byte by byte, this and kLong would each hold an excluded character; the path built from
// both must still parse.
const std::string kPo = "\x83\x7C";    // katakana po: second byte is '|'
const std::string kDi = "\x83\x61";    // katakana di: second byte is 'a'
const std::string kLong = "\x81\x5B";  // long vowel mark: second byte is '['

// Returns 0 when the path parses. Only RunError is caught, so another exception would fail the
// test.
int ErrorOf(const std::string& path, bool wildcards = false) {
  try {
    ParseDosPath(path, wildcards);
  } catch (const RunError& error) {
    return error.code();
  }
  return 0;
}

TEST(DosPathTest, SplitsDriveRootAndNames) {
  struct Case {
    std::string path;
    char drive;
    bool absolute;
    bool trailing;
    std::vector<std::string> components;
  };
  // "C:" names a drive without being absolute, while "C:\" sets both the root and the
  // trailing-separator flag, and neither has components.
  const std::vector<Case> cases = {
      {"CONFIG.DAT", 0, false, false, {"CONFIG.DAT"}},
      {"B:FILES.TMP", 'B', false, false, {"FILES.TMP"}},
      {"b:\\AREA0\\12.KPX", 'B', true, false, {"AREA0", "12.KPX"}},
      {"\\SYS", 0, true, false, {"SYS"}},
      {"..\\X", 0, false, false, {"..", "X"}},
      {"C:/dir/sub/", 'C', true, true, {"dir", "sub"}},
      {"C:\\\\SYS\\\\FILES.DAT", 'C', true, false, {"SYS", "FILES.DAT"}},
      {"C:", 'C', false, false, {}},
      {"C:\\", 'C', true, true, {}},
      {"DIR\\" + kSo + "\\F", 0, false, false, {"DIR", kSo, "F"}},
      {"A\\" + kSo, 0, false, false, {"A", kSo}},
      {kPo + kLong + ".TXT", 0, false, false, {kPo + kLong + ".TXT"}},
      {"A B.TXT", 0, false, false, {"A B.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosPath parsed = ParseDosPath(c.path);
    EXPECT_EQ(parsed.drive, c.drive);
    EXPECT_EQ(parsed.absolute, c.absolute);
    EXPECT_EQ(parsed.trailing_separator, c.trailing);
    EXPECT_EQ(parsed.components, c.components);
  }
}

TEST(DosPathTest, RejectsBadNamesWith64) {
  // "1:FILE" fails because a colon in second place needs a letter before it. The last two rows end
  // in a lead byte, and the rows with '*' or '?' fail because ErrorOf leaves wildcards off by
  // default.
  const std::vector<std::string> bad = {
      "",    "A\"B", "A+B",    "A,B",    "C:\\A:B",    "A;B",  "A<B",   "A=B",    "A>B",  "A[B",
      "A]B", "A|B",  "A*.KPX", "A?.KPX", "DIR*\\FILE", "A\tB", "A\x01", "1:FILE", "\x83", "A\\\x95",
  };
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ErrorOf(path), kBadFileName);
  }
}

TEST(DosPathTest, WildcardsOnlyInTheLastNameWhenAllowed) {
  EXPECT_EQ(ErrorOf("B:\\AREA0\\*.KPX", true), 0);
  EXPECT_EQ(ErrorOf("B:\\AREA0\\*.KPX", false), kBadFileName);
  EXPECT_EQ(ErrorOf("B:\\AREA?\\X.KPX", true), kBadFileName);
  // The separator closes "A*" as a name that is not the last, although nothing follows it.
  EXPECT_EQ(ErrorOf("B:\\A*\\", true), kBadFileName);
}

TEST(DosPathTest, UpperCasingSkipsSecondBytes) {
  EXPECT_EQ(AsciiUpperSjis("abc.kpx"), "ABC.KPX");
  // Upper-casing each byte would turn the second byte of kDi from 'a' into 'A' and so make another
  // character.
  EXPECT_EQ(AsciiUpperSjis("x" + kDi + "y"), "X" + kDi + "Y");
  EXPECT_EQ(AsciiUpperSjis(kDi + kDi), kDi + kDi);
}

TEST(DosPathTest, WildcardMatching) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  // "A.*" misses "A.B.C" because the last dot cuts the name into "A.B" and "C". "*" misses
  // "12.KPX" because its own extension is empty and "KPX" is left over. "?" takes kDi as one
  // character, whereas "y" differs from it in size.
  const std::vector<Case> cases = {
      {"*.KPX", "12.KPX", true},      {"*.KPX", "12.kpx", true},
      {"*.kpx", "12.KPX", true},      {"*.KPX", "12.KPXX", false},
      {"*.KPX", "12.KP", false},      {"*.*", "README", true},
      {"*.*", "A.B.C", true},         {"*", "README", true},
      {"*", "12.KPX", false},         {"1?.KPX", "12.KPX", true},
      {"1?.KPX", "1.KPX", true},      {"1?.KPX", "123.KPX", false},
      {"?2.KPX", "2.KPX", false},     {"12.K?X", "12.KX", false},
      {"12.K??", "12.K", true},       {"R*.BAT", "REND.BAT", true},
      {"R*ND.BAT", "REXX.BAT", true}, {"REND.BAT", "rend.bat", true},
      {"A.B.*", "A.B.C", true},       {"A.*", "A.B.C", false},
      {"?.TXT", kDi + ".TXT", true},  {kDi + ".TXT", kDi + ".TXT", true},
      {"y.TXT", kDi + ".TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.name);
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace dorozov
