/*
 * Checks how one line of a batch script is split into a verb and its parts, and how a DOS path is
 * split into directory and name. Tables of inputs and expected results drive the larger tests, and
 * a scoped trace names the row that failed. The parsed parts are views into the text given to the
 * parser, so that text has to stay alive while a test reads them. The last test ties the two
 * halves together by checking what the parser says of each word against the path functions.
 */
#include "interpreter/batch_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorozov {
namespace {

// A row names just the parts its verb sets. The others keep their empty defaults and are still
// compared, so a part filled in by mistake fails the row.
struct LineCase {
  std::string line;
  BatchVerb verb;
  std::string text = {};
  std::vector<std::string> arguments = {};
  // Zero stands for a line that names no drive. A drive line is expected to give a capital letter
  // whatever was typed, so "c:  " yields 'C'.
  char drive = 0;
};

// Blanks are treated differently by each verb. CD drops them at both ends but keeps those inside,
// so "CD B:\MY AREA" is one path. ECHO drops a single separator, so "ECHO  two" yields " two". OFF
// counts as a switch when it stands alone; "ECHO OFF now" is plain text. A backslash or dot may
// follow CD directly, while "CDX" is unknown.
TEST(ParseBatchLineTest, CommandsAndTheirArguments) {
  const std::vector<LineCase> cases = {
      {"", BatchVerb::kEmpty},
      {" \t  ", BatchVerb::kEmpty},
      {"B:", BatchVerb::kDrive, "", {}, 'B'},
      {"c:  ", BatchVerb::kDrive, "", {}, 'C'},
      {"\tz:", BatchVerb::kDrive, "", {}, 'Z'},
      {"B:\\SYS\\RENALL", BatchVerb::kUnknown},
      {"B: X", BatchVerb::kUnknown},
      {"1:", BatchVerb::kUnknown},
      {"CD B:\\AREA0", BatchVerb::kChangeDirectory, "B:\\AREA0"},
      {"  cd   B:\\AREA0  ", BatchVerb::kChangeDirectory, "B:\\AREA0"},
      {"ChDir \\X", BatchVerb::kChangeDirectory, "\\X"},
      {"CD\\X", BatchVerb::kChangeDirectory, "\\X"},
      {"CD..", BatchVerb::kChangeDirectory, ".."},
      {"CD", BatchVerb::kChangeDirectory, ""},
      {"CD B:", BatchVerb::kChangeDirectory, "B:"},
      {"CD B:\\MY AREA", BatchVerb::kChangeDirectory, "B:\\MY AREA"},
      {"CDX", BatchVerb::kUnknown},
      {"DEL 4.KPX", BatchVerb::kDelete, "", {"4.KPX"}},
      {"erase\t*.KPX", BatchVerb::kDelete, "", {"*.KPX"}},
      {"DEL\\X\\*.KPX", BatchVerb::kDelete, "", {"\\X\\*.KPX"}},
      {"DEL", BatchVerb::kDelete},
      {"DEL A B", BatchVerb::kDelete, "", {"A", "B"}},
      {"REN 7.KPX 3.KPX", BatchVerb::kRename, "", {"7.KPX", "3.KPX"}},
      {"rename  7.KPX\t\t3.KPX  ", BatchVerb::kRename, "", {"7.KPX", "3.KPX"}},
      {"REN a|b >c", BatchVerb::kRename, "", {"a|b", ">c"}},
      {"REN %1 x<y", BatchVerb::kRename, "", {"%1", "x<y"}},
      {"REM anything | > %", BatchVerb::kRemark},
      {"rem", BatchVerb::kRemark},
      {"ECHO OFF", BatchVerb::kEchoOff},
      {"echo off  ", BatchVerb::kEchoOff},
      {"Echo On", BatchVerb::kEchoOn},
      {"ECHO", BatchVerb::kEchoStatus},
      {"ECHO   ", BatchVerb::kEchoStatus},
      {"ECHO hello  world", BatchVerb::kEchoText, "hello  world"},
      {"ECHO  two", BatchVerb::kEchoText, " two"},
      {"ECHO OFF now", BatchVerb::kEchoText, "OFF now"},
      {"ECHO a > b | c %PATH%", BatchVerb::kEchoText, "a > b | c %PATH%"},
      {"ECHO.", BatchVerb::kEchoText, ""},
      {"ECHO.off", BatchVerb::kEchoText, "off"},
      {"ECHOOFF", BatchVerb::kUnknown},
      {"RENALL", BatchVerb::kUnknown},
      {"7.KPX", BatchVerb::kUnknown},
      {"DIR", BatchVerb::kUnknown},
  };
  // Each line is also parsed into the result of the line before, whose
  // parts must all give way.
  BatchLine reused;
  for (const LineCase& c : cases) {
    SCOPED_TRACE("line: \"" + c.line + "\"");
    ParseBatchLine(c.line, reused);
    // The fresh and the reused result must both match. A drive 'Z' left over from "\tz:" would
    // fail the next row, which expects 0.
    for (const BatchLine& line : {ParseBatchLine(c.line), reused}) {
      EXPECT_EQ(line.verb, c.verb);
      EXPECT_EQ(line.text, c.text);
      // Copying the words into a vector of strings lets one comparison check their count, order
      // and text.
      EXPECT_EQ(std::vector<std::string>(line.arguments.begin(), line.arguments.end()),
                c.arguments);
      EXPECT_EQ(line.drive, c.drive);
    }
  }
}

// size() counts every word on the line, while rest() is the raw text from the third word on. "DEL
// A B\tC  D " therefore has size 4 and rest "C  D ", with its inner and trailing blanks kept.
TEST(ParseBatchLineTest, WordsBeyondWhatACommandTakesAreCounted) {
  const BatchLine rename = ParseBatchLine("REN A.KPX B.KPX C.KPX");
  EXPECT_EQ(rename.arguments.size(), 3u);
  EXPECT_EQ(rename.arguments[0], "A.KPX");
  EXPECT_EQ(rename.arguments[1], "B.KPX");
  EXPECT_EQ(rename.arguments.rest(), "C.KPX");
  const BatchLine deletion = ParseBatchLine("DEL A B\tC  D ");
  EXPECT_EQ(deletion.arguments.size(), 4u);
  EXPECT_EQ(deletion.arguments.rest(), "C  D ");
  // Two words leave nothing over. SplitIntoAreas keeps splitting rest() until it is empty, so this
  // is what ends its loop.
  EXPECT_EQ(ParseBatchLine("DEL A B").arguments.rest(), "");
}

// Trailing blanks and inner spacing survive because BatchRun echoes this text after the drive
// prompt.
TEST(ParseBatchLineTest, ShownTextIsTheLineWithoutLeadingBlanks) {
  EXPECT_EQ(ParseBatchLine(" \tREN 7.KPX  3.KPX ").shown, "REN 7.KPX  3.KPX ");
  EXPECT_EQ(ParseBatchLine("ECHO OFF").shown, "ECHO OFF");
}

// The line is 613 characters long: 4 for "REN ", 304 for each name with its extension, and 1 for
// the blank between them.
TEST(ParseBatchLineTest, LongLinesAreParsedWhole) {
  const std::string name(300, 'A');
  const std::string text = "REN " + name + ".KPX " + name + ".NEW";
  const BatchLine line = ParseBatchLine(text);  // its parts view `text`
  ASSERT_EQ(line.verb, BatchVerb::kRename);
  // This has to stop the test on failure, since the next lines index both words.
  ASSERT_EQ(line.arguments.size(), 2u);
  EXPECT_EQ(line.arguments[0], name + ".KPX");
  EXPECT_EQ(line.arguments[1], name + ".NEW");
}

// 0x95 0x5C is one double-byte character whose trail byte is a backslash.
const std::string kHyo = "\x95\x5C";
// The directory keeps its closing separator or drive colon, so directory + name gives back the
// path.
struct PathCase {
  std::string path;
  std::string directory;
  bool has_extension;
};

// A dot counts as an extension only in the last name, so "B:\A.B\RENALL" has none. The rows with
// kHyo fail if the path is scanned byte by byte: the second byte of the character would pass for a
// separator and leave an empty name.
TEST(DosPathTest, DirectoryPartAndExtension) {
  const std::vector<PathCase> cases = {
      {"4.KPX", "", true},
      {"*.KPX", "", true},
      {"RENALL", "", false},
      {"B:*.KPX", "B:", true},
      {"B:RENALL", "B:", false},
      {"B:\\SYS\\RENALL", "B:\\SYS\\", false},
      {"B:\\SYS\\RENALL.BAT", "B:\\SYS\\", true},
      {"\\X\\*.*", "\\X\\", true},
      {"B:\\A.B\\RENALL", "B:\\A.B\\", false},
      {"..\\X.KPX", "..\\", true},
      {"B:\\", "B:\\", false},
      {"B:\\" + kHyo + "\\7.KPX", "B:\\" + kHyo + "\\", true},
      {"B:\\" + kHyo, "B:\\", false},
      {kHyo + "X", "", false},
      // A slash separates names as the file services take it.
      {"../AREA1/5.KPX", "../AREA1/", true},
      {"B:/SYS\\RENALL", "B:/SYS\\", false},
      {"B:\\SYS/RENALL.BAT", "B:\\SYS/", true},
      {"B:/", "B:/", false},
      {"A.B/RENALL", "A.B/", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE("path: \"" + c.path + "\"");
    EXPECT_EQ(DirectoryPart(c.path), c.directory);
    EXPECT_EQ(HasExtension(c.path), c.has_extension);
  }
}

// What the split learns of each word on its way through it is what
// DirectoryPart and a search for "*" and "?" tell of the word alone.
TEST(ParseBatchLineTest, EachWordIsKnownToNameADirectoryOrAWildcard) {
  const std::vector<std::string> words = {
      "4.KPX",          "*.KPX",      "7.KP?",      "RENALL",    "B:*.KPX",
      "b:RENALL",       "1:X",        ":X",         "B:",        "B",
      "\\X\\*.*",       "..\\X.KPX",  "../A/5.KPX", "A/B",       kHyo + "X",
      "X" + kHyo,       kHyo + "\\X", "B:" + kHyo,  "\x95*",     "\x81\x3F",
      "\x95/X",         "\x95/\\X",   "\\\x95/X",   "A\xE0\\/B", "ABCDEFGH.KPX",
      "ABCDEFGHI.KPXX",
  };
  // Each of the 26 words is tried in both places beside every other, 676 lines in all, so that
  // what is learned of the first word cannot leak into the second.
  for (const std::string& first : words) {
    for (const std::string& second : words) {
      // The first word ends at a tab and the second at a space, so both kinds of blank must close
      // a word.
      const std::string line = "REN " + first + "\t" + second + " ";
      SCOPED_TRACE("line: \"" + line + "\"");
      const BatchLine parsed = ParseBatchLine(line);
      ASSERT_EQ(parsed.arguments.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string_view word = parsed.arguments[i];
        EXPECT_EQ(word, i == 0 ? first : second);
        // BatchRun skips DirectoryPart when NameOnly is true. If the two disagreed, a deletion or
        // rename would lose the directory it was given.
        EXPECT_EQ(parsed.arguments.NameOnly(i), DirectoryPart(word).empty());
        // The wildcard test goes by bytes, so the 0x3F in "\x81\x3F" counts as a question mark
        // even after 0x81.
        EXPECT_EQ(parsed.arguments.Wild(i), word.find_first_of("*?") != std::string_view::npos);
      }
    }
  }
}

}  // namespace
}  // namespace dorozov
