#include "interpreter/script_areas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorozov {
namespace {

struct AreaSeen {
  std::size_t first;
  std::size_t end;
  char drive;
  std::string directory;
  bool operator==(const AreaSeen&) const = default;
};

std::optional<std::vector<AreaSeen>> Split(const std::vector<std::string>& text,
                                           std::size_t* preamble_end = nullptr) {
  HeldScript lines;
  for (const std::string& line : text) lines.Add(line);
  const std::optional<ScriptAreas> split = SplitIntoAreas(lines, "RENALL.BAT");
  if (!split) return std::nullopt;
  if (preamble_end != nullptr) *preamble_end = split->preamble_end;
  std::vector<AreaSeen> seen;
  for (const ScriptArea& area : split->areas)
    seen.push_back({area.first, area.end, area.drive, area.directory});
  return seen;
}

TEST(SplitIntoAreasTest, TheMasterScriptsShapeSplitsAtItsDriveLines) {
  std::size_t preamble_end = 0;
  const auto areas = Split(
      {
          "ECHO OFF",
          "b:",
          "CD B:\\AREA0",
          "DEL 4.KPX",
          "REN 7.KPX 3.KPX",
          "B:",
          "CD \\AREA1",
          "",
          "C:",
          "CD C:\\AREA2\\\x83\x5C",  // a Shift-JIS name whose trail byte is a backslash
          "REM kept",
          "ERASE \x83\x5C.KPX",
          "RENAME 9.KPX 1.KPX",
      },
      &preamble_end);
  ASSERT_TRUE(areas);
  EXPECT_EQ(preamble_end, 1u);
  EXPECT_EQ(*areas, (std::vector<AreaSeen>{{1, 5, 'B', "B:\\AREA0"},
                                           {5, 8, 'B', "B:\\AREA1"},
                                           {8, 13, 'C', "C:\\AREA2\\\x83\x5C"}}));
}

// Each script holds a line whose effect could depend on another area, or
// on the order the areas run in: the script runs in order.
TEST(SplitIntoAreasTest, ALineThatCouldReachBeyondItsAreaKeepsTheScriptInOrder) {
  const std::vector<std::string> two_areas = {"ECHO OFF",  "B:", "CD B:\\AREA0",
                                              "DEL 1.KPX", "B:", "CD B:\\AREA1"};
  struct Case {
    const char* what;
    std::size_t at;
    std::string line;
  };
  const Case cases[] = {
      {"a name with a directory", 3, "DEL ..\\AREA1\\1.KPX"},
      {"a name with a drive", 3, "REN B:1.KPX 2.KPX"},
      {"a new name with a slash", 3, "REN 1.KPX ../AREA1/2.KPX"},
      {"an old name with a slash", 3, "REN ../AREA1/1.KPX 2.KPX"},
      {"a deleted name with a slash", 3, "DEL ../AREA1/1.KPX"},
      {"a wildcard", 3, "DEL *.KPX"},
      {"a wildcard past the words DEL takes", 3, "DEL 1.KPX 2.KPX *.KPX"},
      {"a name with a directory past the words REN takes", 3, "REN 1.KPX 2.KPX ..\\AREA1\\3.KPX"},
      {"the script's own name past the words REN takes", 3, "REN 1.KPX 2.KPX RENALL.BAT"},
      {"a wildcard as the fifth word", 3, "DEL 1.KPX 2.KPX 3.KPX 4.KPX *.KPX"},
      {"the script's own name", 3, "DEL renall.bat"},
      {"an echo switch inside an area", 3, "ECHO ON"},
      {"another command", 3, "COPY 1.KPX 2.KPX"},
      {"a CD of another drive", 2, "CD C:\\AREA0"},
      {"a CD relative to the current directory", 2, "CD AREA0"},
      {"a CD without a path", 2, "CD"},
      {"a drive line without its CD", 2, "DEL 1.KPX"},
      {"a preamble that changes files", 0, "DEL B:\\AREA0\\1.KPX"},
      {"a preamble that changes directory", 0, "CD B:\\AREA1"},
  };
  ASSERT_TRUE(Split(two_areas));
  for (const Case& c : cases) {
    std::vector<std::string> script = two_areas;
    script[c.at] = c.line;
    EXPECT_FALSE(Split(script)) << c.what;
  }
  EXPECT_FALSE(Split({"ECHO OFF", "B:", "CD B:\\AREA0", "DEL 1.KPX"})) << "one area";
  EXPECT_FALSE(Split({"ECHO OFF", "B:", "CD B:\\AREA0", "B:"})) << "a last drive line alone";
}

// A DEL or REN line whose every word is a plain name of its area acts on
// nothing beyond it, whatever the count of its words (a count its command
// does not take makes it act on none): the script still splits.
TEST(SplitIntoAreasTest, LinesOfPlainNamesSplitWhateverTheCountOfTheirWords) {
  for (const char* line :
       {"DEL 1.KPX 2.KPX", "REN 1.KPX", "REN 1.KPX 2.KPX 3.KPX", "DEL 1.KPX 2.KPX 3.KPX 4.KPX"}) {
    EXPECT_TRUE(Split({"ECHO OFF", "B:", "CD B:\\AREA0", line, "B:", "CD B:\\AREA1"})) << line;
  }
}

}  // namespace
}  // namespace dorozov
