// The whole program, headless: output lines, exit codes, files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

const std::string kWarning =
    "ソート開始します。ソート中に中断するとインデックスが狂ってしまう場合がありますので、注意してく"
    "ださい";

// The report line up to its code position.
std::string ReportStart(const std::string& message) {
  return message + " in line No line number in module DOROZOV  at address ";
}

// The code position must be nine characters, four capital hex digits on each side of a colon, as
// in "01AB:0042"; lowercase hex digits fail.
void ExpectReport(const std::string& line, const std::string& message) {
  // ASSERT returns from this helper on a mismatch. Without that, a line shorter than the expected
  // start would make the substr below throw std::out_of_range.
  ASSERT_EQ(line.substr(0, ReportStart(message).size()), ReportStart(message)) << line;
  std::string position = line.substr(ReportStart(message).size());
  ASSERT_EQ(position.size(), 9u) << line;
  for (std::size_t i = 0; i < position.size(); ++i) {
    if (i == 4) {
      EXPECT_EQ(position[i], ':');
    } else {
      EXPECT_TRUE(std::isdigit(position[i]) || (position[i] >= 'A' && position[i] <= 'F'))
          << position;
    }
  }
}

TEST(ProgramTest, HelpAndVersionPrintAndExitZero) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    ProgramRun run{.directory = dir.path(), .arguments = {option}};
    ProgramResult result = RunHeadless(run);
    EXPECT_EQ(result.exit_code, 0) << option;
    EXPECT_NE(result.output.find("dorozov"), std::string::npos) << option;
  }
  // Neither option may leave a file behind in the directory it was started from.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ProgramTest, MissingConfigurationEndsWithFileNotFound) {
  TempDir dir;
  // The answer is supplied but not reached: the run fails while it reads the configuration, so the
  // output holds no question.
  ProgramResult result = RunInStore(dir.path(), "Y");
  EXPECT_EQ(result.exit_code, 255);
  std::vector<std::string> lines = OutputLines(result.output);
  ASSERT_EQ(lines.size(), 6u) << result.output;
  EXPECT_EQ(lines[0], kBanner1);
  EXPECT_EQ(lines[1], kBanner2);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], kReading);
  EXPECT_EQ(lines[4], "");
  ExpectReport(lines[5], "File not found");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ProgramTest, WorkedExampleCompactsTheStore) {
  TempDir dir;
  StoreSpec store = WorkedExampleStore();
  BuildStore(dir.path(), store);
  // Taken before the run, because the run rewrites the index and the expected records are built
  // from the old bytes.
  std::string old_index = ReadFileBytes(dir / "SYS/FILES.DAT");

  ProgramResult result = RunInStore(dir.path(), "y");
  ASSERT_EQ(result.exit_code, 0) << result.output;

  // Records are 256 bytes and counted from 1, so record 5 starts at offset 4 * 256 = 1024.
  auto record = [&](int r) { return old_index.substr(static_cast<std::size_t>(r - 1) * 256, 256); };
  std::string expected_index = NewRecord(record(1), "0") + NewRecord(record(2), "1") +
                               NewRecord(record(5), "2") + NewRecord(record(6), "3");
  // Records 3 and 4 are dropped, and the data files follow the new numbers: old record 5 becomes
  // entry 2, so its text "six" is expected in AREA1/2.KPX.
  std::map<std::string, std::string> expected = {
      {"CONFIG.DAT", ConfigText(store)}, {"SYS/FILES.DAT", expected_index},
      {"AREA0/1.KPX", "one\r\n"},        {"AREA0/3.KPX", "seven\r\n"},
      {"AREA1/2.KPX", "six\r\n"},
  };
  // The whole tree is compared, so a leftover working file fails the test just as a missing data
  // file does.
  EXPECT_EQ(SnapshotTree(dir.path()), expected);

  std::vector<std::string> lines = OutputLines(result.output);
  std::vector<std::string> start = {
      kBanner1,
      kBanner2,
      "",
      kReading,
      kWarning,
      "",
      kQuestion + "y",
      "",
      "それでは、ソートを開始します。",
      "",
      "インデックス情報",
      "",
      "インデックス数: 6   始発番号: 1   最終番号: 7   終了平均時間(秒): 0 ",
      "",
      "",
      "ソート中です",
      "",
      "インデックスチェック＆リスティング中",
      ""};
  // Guards the iterator arithmetic below, which would run past the end of a shorter output. Lines
  // after the listing heading are not compared.
  ASSERT_GE(lines.size(), start.size()) << result.output;
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(start.size())),
      start);
}

TEST(ProgramTest, OnlyYAnswersGoAhead) {
  struct Case {
    std::string answer;
    bool goes_ahead;
  };
  // Only a lone half-width Y or y counts. The near misses are a longer word, a space on either
  // side, full-width letters and a Y followed by a tab.
  const Case cases[] = {{"Y", true},    {"y", true},   {"", false},    {"N", false},
                        {"YES", false}, {"y ", false}, {" y", false},  {"Ｙ", false},
                        {"ｙ", false},  {"n", false},  {"Y\tx", false}};
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    auto before = SnapshotTree(dir.path());
    ProgramResult result = RunInStore(dir.path(), c.answer);
    EXPECT_EQ(result.exit_code, 0) << c.answer;
    std::vector<std::string> lines = OutputLines(result.output);
    if (c.goes_ahead) {
      // Here it is enough that the store changed; WorkedExampleCompactsTheStore checks what it
      // changes to.
      EXPECT_NE(SnapshotTree(dir.path()), before) << c.answer;
    } else {
      EXPECT_EQ(SnapshotTree(dir.path()), before) << c.answer;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), kQuestion + c.answer) << "nothing more is shown";
    }
  }
}

TEST(ProgramTest, ShortIndexesEndQuietly) {
  struct Case {
    std::string name;
    int length;  // -1: FILES.DAT missing
    bool asks;
  };
  // 512 bytes are exactly two records and still too short to ask. One byte more brings the
  // question, although that byte completes no third record.
  const Case cases[] = {
      {"missing", -1, false}, {"empty", 0, false}, {"512", 512, false}, {"513", 513, true}};
  for (const Case& c : cases) {
    TempDir dir;
    StoreSpec store = WorkedExampleStore();
    BuildStore(dir.path(), store);
    std::string index_path = dir / "SYS/FILES.DAT";
    if (c.length < 0) {
      fs::remove(index_path);
    } else {
      std::string bytes = ReadFileBytes(index_path);
      // The worked index is longer than each of these lengths, so resize cuts it and the fill
      // character is not used.
      bytes.resize(static_cast<std::size_t>(c.length), 'x');
      WriteFileBytes(index_path, bytes);
    }
    ProgramResult result = RunInStore(dir.path(), "N");
    EXPECT_EQ(result.exit_code, 0) << c.name;
    std::vector<std::string> lines = OutputLines(result.output);
    ASSERT_FALSE(lines.empty()) << c.name;
    // A quiet end adds no line of its own: the last one is the question with its echoed answer, or
    // the reading message when nothing was asked.
    EXPECT_EQ(lines.back(), c.asks ? kQuestion + "N" : kReading) << c.name;
    // For the missing index std::max(-1, 0) gives 0: the run is expected to have created an empty
    // file, and file_size would throw if there were none.
    EXPECT_EQ(fs::file_size(index_path), static_cast<std::uintmax_t>(std::max(c.length, 0)))
        << c.name;
  }
}

TEST(ProgramTest, SummaryCountsCompleteRecordsOnly) {
  struct Case {
    int length;
    std::string summary;
  };
  // Record 2 holds entry 1; the last complete record repeats it or is
  // entry 3 (the dead one), whatever the trailing bytes hold.
  const Case cases[] = {
      {513, "インデックス数: 2   始発番号: 1   最終番号: 1   終了平均時間(秒): 0 "},
      {767, "インデックス数: 2   始発番号: 1   最終番号: 1   終了平均時間(秒): 0 "},
      {768, "インデックス数: 3   始発番号: 1   最終番号: 3   終了平均時間(秒): 0 "},
  };
  // 513 and 767 bytes both hold two whole records (767 / 256 = 2) and 768 holds three, so the
  // count may change only at the full multiple.
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    std::string index_path = dir / "SYS/FILES.DAT";
    std::string bytes = ReadFileBytes(index_path);
    bytes.resize(static_cast<std::size_t>(c.length));
    WriteFileBytes(index_path, bytes);
    ProgramResult result = RunInStore(dir.path(), "Y");
    std::vector<std::string> lines = OutputLines(result.output);
    ASSERT_GT(lines.size(), 12u) << result.output;
    // Index 12 is the summary's place in the output, the same as in the worked example's list of
    // lines.
    EXPECT_EQ(lines[12], c.summary) << c.length;
  }
}

TEST(ProgramTest, InputThatRunsOutAtTheQuestionIsInputPastEnd) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  auto before = SnapshotTree(dir.path());
  // No input at all differs from the empty answer in OnlyYAnswersGoAhead: that one ends quietly
  // with 0, this one ends with a report and 255.
  ProgramRun run{.directory = dir.path(), .input = ""};
  ProgramResult result = RunHeadless(run);
  EXPECT_EQ(result.exit_code, 255);
  std::vector<std::string> lines = OutputLines(result.output);
  ASSERT_FALSE(lines.empty());
  ExpectReport(lines.back(), "Input past end of file");
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

}  // namespace
}  // namespace dorozov::testing
