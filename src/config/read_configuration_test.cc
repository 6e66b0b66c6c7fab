/*
 * Feeds whole CONFIG.DAT texts to the reader through an in-memory run and compares the ten slots
 * or the error code. Most texts are built from two marker lines, a block of seven lines to skip
 * and a block of ten values. Since values are taken by position, a miscounted line shows up as
 * shifted values. Extraction is also tested alone, and the last tests cover files that end early
 * or do not exist.
 */
#include "config/read_configuration.h"

#include <gtest/gtest.h>

#include "base/run_error.h"
#include "testing/run_fixture.h"

namespace dorozov::testing {
namespace {

const std::string kTen =
    "A=1\r\nB=2\r\nC=3\r\nS=C:\\SYS\r\nX=C:\\A0\r\nY=C:\\A1\r\nZ=C:\\A2\r\nP=8\r\nQ=9\r\nR=10\r\n";
const std::string kSeven = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n";
const std::vector<std::string> kTenValues = {"1",      "2",      "3", "C:\\SYS", "C:\\A0",
                                             "C:\\A1", "C:\\A2", "8", "9",       "10"};

struct Slots {
  std::vector<std::string> values;  // slots 1 to 10
  int error = 0;                    // the RunError code, 0 when none
};

// After an error, values stays empty, which is why failing cases expect {}. On success slot n
// lands in values[n - 1], and slot 0 must still be empty because storing begins at 1.
Slots Read(const std::string& config) {
  InMemoryRun run;
  run.files().AddFile("C:\\CONFIG.DAT", config);
  Slots slots;
  try {
    ReadConfiguration(run.run());
  } catch (const RunError& error) {
    slots.error = error.code();
    return slots;
  }
  EXPECT_EQ(run.run().settings.Slot(0), "");
  for (int n = 1; n <= 10; ++n) slots.values.push_back(run.run().settings.Slot(n));
  EXPECT_TRUE(run.files().IsOpen(1)) << "CONFIG.DAT stays open";
  return slots;
}

TEST(ReadConfigurationTest, LayoutVariantsGiveTheTenValues) {
  struct Case {
    std::string name;
    std::string config;
  };
  // A third marker among the seven skipped lines counts as one of them, while comment lines count
  // nowhere. Whatever follows the tenth value reaches no slot.
  const Case cases[] = {
      {"plain", "head\r\n***\r\nmid\r\n***\r\n" + kSeven + kTen},
      {"comments everywhere",
       "$c\r\nhead\r\n$c\r\n***\r\n$c\r\n***\r\n$c\r\n1\r\n2\r\n$c\r\n3\r\n4\r\n5\r\n6\r\n7\r\n$"
       "c\r\nA=1\r\nB=2\r\n$c\r\nC=3\r\nS=C:\\SYS\r\nX=C:\\A0\r\nY=C:\\A1\r\nZ=C:\\A2\r\nP="
       "8\r\nQ=9\r\n$c\r\nR=10\r\n"},
      {"two markers in a row", "***\r\n***\r\n" + kSeven + kTen},
      {"longer and suffixed markers", "*****\r\n***xyz\r\n" + kSeven + kTen},
      {"marker among the skipped lines",
       "***\r\n***\r\n1\r\n***\r\n3\r\n4\r\n5\r\n6\r\n7\r\n" + kTen},
      {"lone CR line ends",
       "***\r***\r1\r2\r3\r4\r5\r6\r7\r" +
           std::string("A=1\rB=2\rC=3\rS=C:\\SYS\rX=C:\\A0\rY=C:\\A1\rZ=C:\\A2\rP=8\rQ=9\rR=10\r")},
      {"eleventh value and more", "***\r\n***\r\n" + kSeven + kTen +
                                      "E=11\r\n\x1A"
                                      "junk"},
      {"no line end at the end", "***\r\n***\r\n" + kSeven + kTen.substr(0, kTen.size() - 2)},
  };
  for (const Case& c : cases) {
    Slots slots = Read(c.config);
    EXPECT_EQ(slots.error, 0) << c.name;
    EXPECT_EQ(slots.values, kTenValues) << c.name;
  }
}

TEST(ReadConfigurationTest, LinesThatAreNotMarkersOrComments) {
  // " $x" and " ***" and "**" count as ordinary lines: each shifts the values by one.
  for (const std::string& line : {std::string(" $x"), std::string(" ***"), std::string("**")}) {
    // The extra line takes the first of the seven skipped places, so "7" falls into slot 1 and
    // "A=1" moves to slot 2.
    Slots slots = Read("***\r\n***\r\n" + line + "\r\n" + kSeven + kTen);
    ASSERT_EQ(slots.error, 0) << line;
    EXPECT_EQ(slots.values[0], "7") << line;
    EXPECT_EQ(slots.values[1], "1") << line;
  }
  Slots no_second_marker = Read("***\r\n **\r\n" + kSeven + kTen);
  EXPECT_EQ(no_second_marker.error, kInputPastEndOfFile);
}

TEST(ReadConfigurationTest, ValueExtraction) {
  struct Case {
    std::string line;
    std::string value;
  };
  // Only the first "=" splits, a line without one is all value, and a tab is kept where spaces are
  // trimmed. Full-width letters change case as byte pairs, 82 81 to 82 60, while the kanji 88 9F
  // stays.
  const Case cases[] = {
      {"x = a:\\data  ", "A:\\DATA"},
      {"x=a=b", "A=B"},
      {"a:\\data", "A:\\DATA"},
      {"x=", ""},
      {"x =\ta:", "\tA:"},
      {"x = \x81\x40"
       "a:\\data\x81\x40",
       "A:\\DATA"},
      {"x=\x82\x81\x82\x82\x88\x9F", "\x82\x60\x82\x61\x88\x9F"},  // full-width a b, then a kanji
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractSettingValue(c.line), c.value) << c.line;
    // The line stands fourth among the values, so values[3] must agree with the direct call.
    Slots slots = Read("***\r\n***\r\n" + kSeven + "k=1\r\nk=2\r\nk=3\r\n" + c.line + "\r\n" +
                       "k=5\r\nk=6\r\nk=7\r\nk=8\r\nk=9\r\nk=10\r\n");
    ASSERT_EQ(slots.error, 0) << c.line;
    EXPECT_EQ(slots.values[3], c.value) << c.line;
  }
}

TEST(ReadConfigurationTest, EndsOfFile) {
  struct Case {
    std::string name;
    std::string config;
    int error;
    std::vector<std::string> values;
  };
  // Past the markers, the last line is extracted again for each slot left: "*** = a=b=c" gives
  // "A=B=C", then "B=C", then "C", which no longer changes. A closing comment counts as that last
  // line: "$note=x" fills slots 2 to 10 with "X", and after a lone marker it replaces the marker,
  // so the second search fails.
  const Case cases[] = {
      {"empty file", "", kInputPastEndOfFile, {}},
      {"no marker", "a\r\nb\r\n", kInputPastEndOfFile, {}},
      {"one marker then lines", "***\r\na\r\nb\r\n", kInputPastEndOfFile, {}},
      {"bare LF line ends, first bytes no marker", "x\n***\n***\n", kInputPastEndOfFile, {}},
      {"only marker is the last line, comments after it",
       "x\r\n***\r\n$c\r\n",
       kInputPastEndOfFile,
       {}},
      {"after the eighth value",
       "***\r\n***\r\n" + kSeven +
           "A=1\r\nB=2\r\nC=3\r\nS=C:\\SYS\r\nX=C:\\A0\r\nY=C:\\A1\r\nZ=C:\\A2\r\nP=a:\\data\r\n",
       0,
       {"1", "2", "3", "C:\\SYS", "C:\\A0", "C:\\A1", "C:\\A2", "A:\\DATA", "A:\\DATA",
        "A:\\DATA"}},
      {"right after the second marker",
       "***\r\n*** = a=b=c\r\n",
       0,
       {"A=B=C", "B=C", "C", "C", "C", "C", "C", "C", "C", "C"}},
      {"only marker is the last line",
       "x\r\n***",
       0,
       {"***", "***", "***", "***", "***", "***", "***", "***", "***", "***"}},
      {"bare LF line ends, one long marker line",
       "***\nk=a\n",
       0,
       {"A\n", "A\n", "A\n", "A\n", "A\n", "A\n", "A\n", "A\n", "A\n", "A\n"}},
      {"ends on a comment among the values",
       "***\r\n***\r\n" + kSeven + "k=v\r\n$note=x\r\n",
       0,
       {"V", "X", "X", "X", "X", "X", "X", "X", "X", "X"}},
      {"ends on a comment among the skipped lines",
       "***\r\n***\r\n1\r\n$n=q=r\r\n",
       0,
       {"Q=R", "R", "R", "R", "R", "R", "R", "R", "R", "R"}},
  };
  for (const Case& c : cases) {
    Slots slots = Read(c.config);
    EXPECT_EQ(slots.error, c.error) << c.name;
    EXPECT_EQ(slots.values, c.values) << c.name;
  }
}

TEST(ReadConfigurationTest, MissingFileIsFileNotFound) {
  // No file is added, so opening CONFIG.DAT must raise the error.
  InMemoryRun run;
  try {
    ReadConfiguration(run.run());
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kFileNotFound);
  }
}

}  // namespace
}  // namespace dorozov::testing
