#include "pass/script_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace dorozov {
namespace {

TEST(ScriptLineTest, LinesWrittenForNumbersReadBackAsTheirSteps) {
  EXPECT_EQ(DeleteLine("3"), "DEL 3.KPX");
  EXPECT_EQ(RenameLine("12", "7"), "REN 12.KPX 7.KPX");
  // The steps view the lines they are read from.
  const Text delete_line = DeleteLine("3");
  const Text rename_line = RenameLine("12", "7");
  const std::optional<ScriptStep> deleted = ParseStepLine(delete_line);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->rename);
  EXPECT_EQ(deleted->name, "3.KPX");
  const std::optional<ScriptStep> renamed = ParseStepLine(rename_line);
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(renamed->rename);
  EXPECT_EQ(renamed->name, "12.KPX");
  EXPECT_EQ(renamed->new_name, "7.KPX");
  EXPECT_EQ(StepLine(*renamed), "REN 12.KPX 7.KPX");
  EXPECT_EQ(StepLine(*deleted), "DEL 3.KPX");
}

// The lines put together in place, and those too long for that place, are
// the lines above with CR LF.
TEST(ScriptLineTest, EndedLinesAreTheLinesWithTheirLineEnd) {
  EndedStepLines lines;
  for (std::size_t length = 0; length <= 60; ++length) {
    const std::string number(length, static_cast<char>('0' + length % 10));
    EXPECT_EQ(lines.Delete(number), DeleteLine(number) + "\r\n") << length;
    for (const std::string_view other : {"", "7", "12345"}) {
      EXPECT_EQ(lines.Rename(number, other), RenameLine(number, other) + "\r\n") << length;
      EXPECT_EQ(lines.Rename(other, number), RenameLine(other, number) + "\r\n") << length;
    }
  }
  // A long line, then a short one: each is whole.
  EXPECT_EQ(lines.Delete(std::string(50, '9')), DeleteLine(std::string(50, '9')) + "\r\n");
  EXPECT_EQ(lines.Delete("3"), "DEL 3.KPX\r\n");
  EXPECT_EQ(lines.Rename("12", "7"), "REN 12.KPX 7.KPX\r\n");
}

// Only a DEL line, or a REN line with two names, is a step; the last name
// runs to the end of the line.
TEST(ScriptLineTest, OtherLinesAreNoSteps) {
  struct Case {
    std::string_view line;
    bool step;
    std::string_view name;
    std::string_view new_name;
  };
  const Case cases[] = {
      {"DEL 3.KPX", true, "3.KPX", ""},
      {"DEL ", true, "", ""},
      {"REN 1.KPX 2.KPX", true, "1.KPX", "2.KPX"},
      {"REN 1.KPX 2.KPX 3", true, "1.KPX", "2.KPX 3"},
      {"REN 1.KPX", false, "", ""},
      {"DEL", false, "", ""},
      {"del 3.KPX", false, "", ""},
      {"CD B:\\AREA0", false, "", ""},
      {"B:", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<ScriptStep> step = ParseStepLine(c.line);
    ASSERT_EQ(step.has_value(), c.step) << c.line;
    if (!step) continue;
    EXPECT_EQ(step->name, c.name) << c.line;
    EXPECT_EQ(step->new_name, c.new_name) << c.line;
  }
}

}  // namespace
}  // namespace dorozov
