// The completion through the built program: the master script, the index
// replacement, and what each failing step leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool data_renumbered;     // AREA0 holds 3.KPX with the former 7.KPX
  bool old_index;           // FILES.DAT is the old index
  bool new_index_present;   // FILES.TMP is the complete new index
  bool master_script_left;  // RENALL.BAT remains
  bool area_scripts_left;   // every REND.BAT remains
};

Outcome Observe(const TempDir& dir, const std::string& old_index) {
  Outcome outcome{};
  outcome.data_renumbered =
      fs::exists(dir / "AREA0/3.KPX") && ReadFileBytes(dir / "AREA0/3.KPX") == "seven\r\n";
  outcome.old_index =
      fs::exists(dir / "SYS/FILES.DAT") && ReadFileBytes(dir / "SYS/FILES.DAT") == old_index;
  outcome.new_index_present =
      fs::exists(dir / "SYS/FILES.TMP") && fs::file_size(dir / "SYS/FILES.TMP") == 4u * 256u;
  outcome.master_script_left = fs::is_regular_file(dir / "SYS/RENALL.BAT");
  outcome.area_scripts_left = fs::exists(dir / "AREA0/REND.BAT") &&
                              fs::exists(dir / "AREA1/REND.BAT") &&
                              fs::exists(dir / "AREA2/REND.BAT");
  return outcome;
}

// Each row makes one step fail for real and checks what is left.
TEST(CompletionTest, FailingStepsLeaveWhatTheyShould) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const TempDir&)> arrange;  // gives the environment
    std::string message;
    Outcome expected;
  };
  const Case cases[] = {
      {"master script cannot be created",
       [](const TempDir& dir) {
         fs::create_directory(dir / "SYS/RENALL.BAT");
         return std::vector<std::string>{};
       },
       "Path/File access error",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = false,
        .area_scripts_left = true}},
      {"interpreter cannot be started",
       [](const TempDir& dir) {
         return std::vector<std::string>{"COMSPEC=" + (dir / "no-such-interpreter")};
       },
       "Illegal function call",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = true,
        .area_scripts_left = false}},
      {"master script cannot be deleted",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "chmod 444 SYS/RENALL.BAT")};
       },
       "Path/File access error",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = true,
        .area_scripts_left = false}},
      {"old index cannot be deleted",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "chmod 444 SYS/FILES.DAT")};
       },
       "Path/File access error",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = false,
        .area_scripts_left = false}},
      {"new index gone before its rename",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "mv SYS/FILES.TMP SYS/KEPT.TMP")};
       },
       "File not found",
       {.data_renumbered = false,
        .old_index = false,
        .new_index_present = false,
        .master_script_left = false,
        .area_scripts_left = false}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    std::string old_index = ReadFileBytes(dir / "SYS/FILES.DAT");
    std::vector<std::string> environment = c.arrange(dir);
    ProgramResult program = RunInStore(dir.path(), "Y", environment);
    EXPECT_EQ(program.exit_code, 255) << c.name;
    EXPECT_NE(program.output.find(c.message + " in line"), std::string::npos) << c.name << "\n"
                                                                              << program.output;
    Outcome got = Observe(dir, old_index);
    EXPECT_EQ(got.data_renumbered, c.expected.data_renumbered) << c.name;
    EXPECT_EQ(got.old_index, c.expected.old_index) << c.name;
    EXPECT_EQ(got.new_index_present, c.expected.new_index_present) << c.name;
    EXPECT_EQ(got.master_script_left, c.expected.master_script_left) << c.name;
    EXPECT_EQ(got.area_scripts_left, c.expected.area_scripts_left) << c.name;
    EXPECT_EQ(ReadFileBytes(dir / "AREA0/7.KPX"), "seven\r\n") << c.name;
  }
}

TEST(CompletionTest, TooLongCommandIsRefusedBeforeAnyDataFileChanges) {
  TempDir dir;
  StoreSpec store = WorkedExampleStore();
  store.system_dir = "B:\\" + std::string(118, 'S');  // with "\RENALL": 125 characters
  BuildStore(dir.path(), store);
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("Illegal function call in line"), std::string::npos)
      << program.output;
  EXPECT_TRUE(fs::is_regular_file(HostDirFor(dir.path(), store.system_dir) + "/RENALL.BAT"));
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/7.KPX"), "seven\r\n");
}

TEST(CompletionTest, NothingToChangeRunsOnlyPrologues) {
  TempDir dir;
  StoreSpec store;
  store.entries = {{.entry_number = "   1", .status = "1", .area = " 0"},
                   {.entry_number = "   2", .status = "1", .area = " 2"}};
  BuildStore(dir.path(), store);
  std::string comspec = RecordingInterpreter(dir.path(), dir / "SYS");
  ProgramResult program = RunInStore(dir.path(), "Y", {comspec});
  ASSERT_EQ(program.exit_code, 0) << program.output;
  EXPECT_EQ(
      ReadFileBytes(dir / "master.copy"),
      CrLfLines({"ECHO OFF", "C:", "CD C:\\AREA0", "C:", "CD C:\\AREA1", "C:", "CD C:\\AREA2"}));
}

TEST(CompletionTest, RenameThatFailsEndsWithTheCountAfterTheIndexIsReplaced) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  // A read-only 3.KPX survives "DEL 3.KPX", so "REN 7.KPX 3.KPX" cannot run.
  WriteFileBytes(dir / "AREA0/3.KPX", "blocker\r\n");
  chmod((dir / "AREA0/3.KPX").c_str(), 0444);
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("1 data file could not be given its new name in line"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/7.KPX"), "seven\r\n") << "data kept under its old name";
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "blocker\r\n");
  EXPECT_EQ(fs::file_size(dir / "SYS/FILES.DAT"), 4u * 256u);
}

TEST(CompletionTest, LeftoverMasterScriptRefusesTheRun) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  WriteFileBytes(dir / "SYS/RENALL.BAT", CrLfLines({"ECHO OFF", "B:"}));
  fs::remove(dir / "SYS/FILES.DAT");
  auto before = SnapshotTree(dir.path());
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("Unfinished run: RENALL.BAT found in B:\\SYS in line"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(SnapshotTree(dir.path()), before) << "not even an empty FILES.DAT is created";
}

}  // namespace
}  // namespace dorozov::testing
