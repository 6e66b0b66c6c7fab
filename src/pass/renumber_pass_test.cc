// The renumbering pass through the built program: which entries survive,
// the new index and the lines each area's script receives. A recording
// interpreter captures the master script, which holds every area's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// What one run left behind. A text stays empty when its file is absent, so a run that never
// reached the interpreter shows as an empty master.
struct PassResult {
  ProgramResult program;
  std::string master;  // the master script the interpreter was given
  std::string index;   // FILES.DAT after the run
};

// Runs the program on a freshly built store with the recording interpreter as its COMSPEC, then
// gathers the output and the two files the tests compare. The index is read from wherever the
// store's system directory lies on the host.
PassResult RunPass(const TempDir& dir, const StoreSpec& store) {
  BuildStore(dir.path(), store);
  std::string comspec = RecordingInterpreter(dir.path(), HostDirFor(dir.path(), store.system_dir));
  PassResult result;
  result.program = RunInStore(dir.path(), "Y", {comspec});
  // The run deletes RENALL.BAT before it ends, so the script can only be read from the
  // interpreter's copy.
  if (fs::exists(dir / "master.copy")) result.master = ReadFileBytes(dir / "master.copy");
  std::string index_path = HostDirFor(dir.path(), store.system_dir) + "/FILES.DAT";
  if (fs::exists(index_path)) result.index = ReadFileBytes(index_path);
  return result;
}

// The bytes of record `r` as the store was built, counted from 1 as the pass counts. Record 1 is
// the header, with blank status and area; record 5 is entries[3]. `r` must lie between 1 and the
// number of entries plus one, as the subtraction is unsigned and nothing checks it.
std::string Record(const StoreSpec& store, std::size_t r) {
  EntrySpec header{.entry_number = store.header_number, .status = " ", .area = "  "};
  return RecordBytes(r == 1 ? header : store.entries[r - 2], store.seed,
                     static_cast<std::uint32_t>(r));
}

// Keeps the default directories, which Master() relies on. The entries may still name other areas,
// as some tests here do.
StoreSpec SingleAreaStore(std::vector<EntrySpec> entries) {
  StoreSpec store;
  store.entries = std::move(entries);
  return store;
}

// These repeat the default area directories of StoreSpec and must change with them. A store with
// other directories has to spell out its whole script, as the worked example does.
const std::vector<std::string> kPrologues[3] = {
    {"C:", "CD C:\\AREA0"}, {"C:", "CD C:\\AREA1"}, {"C:", "CD C:\\AREA2"}};

// The master script expected for the default directories. An area without step lines still gives
// its prologue, so Master({}) has 1 + 3 * 2 = 7 lines.
std::string Master(const std::vector<std::string>& area0,
                   const std::vector<std::string>& area1 = {},
                   const std::vector<std::string>& area2 = {}) {
  std::vector<std::string> lines = {"ECHO OFF"};
  const std::vector<std::string>* areas[3] = {&area0, &area1, &area2};
  for (int a = 0; a < 3; ++a) {
    lines.insert(lines.end(), kPrologues[a].begin(), kPrologues[a].end());
    lines.insert(lines.end(), areas[a]->begin(), areas[a]->end());
  }
  return CrLfLines(lines);
}

TEST(RenumberPassTest, WorkedExampleScriptsAndIndex) {
  TempDir dir;
  StoreSpec store = WorkedExampleStore();
  PassResult result = RunPass(dir, store);
  ASSERT_EQ(result.program.exit_code, 0) << result.program.output;
  // Within an area the lines follow record order. In area 0, dropped entry 4 gives DEL 4.KPX; then
  // the last record, entry 7, becomes number 3 and gives DEL 3.KPX and its REN. Entry 1 keeps its
  // number and gives no line. Numbers run across the areas: entry 6 of area 1 takes 2 and entry 7
  // of area 0 takes 3.
  EXPECT_EQ(result.master, CrLfLines({"ECHO OFF", "B:", "CD B:\\AREA0", "DEL 4.KPX", "DEL 3.KPX",
                                      "REN 7.KPX 3.KPX", "B:", "CD B:\\AREA1", "DEL 3.KPX",
                                      "DEL 2.KPX", "REN 6.KPX 2.KPX", "C:", "CD C:\\AREA2"}));
  // The interpreter is given the script's path without its .BAT extension.
  EXPECT_EQ(ReadFileBytes(dir / "args.txt"), "/C\nB:\\SYS\\RENALL\n");
  // Records 3 and 4 were dropped, so the survivors close up: old records 1, 2, 5 and 6 now carry
  // 0, 1, 2 and 3.
  EXPECT_EQ(result.index, NewRecord(Record(store, 1), "0") + NewRecord(Record(store, 2), "1") +
                              NewRecord(Record(store, 5), "2") + NewRecord(Record(store, 6), "3"));
  for (const char* script :
       {"AREA0/REND.BAT", "AREA1/REND.BAT", "AREA2/REND.BAT", "SYS/RENALL.BAT", "SYS/FILES.TMP"}) {
    EXPECT_FALSE(fs::exists(dir / script)) << script;
  }
}

// Entry 1 stays number 1 in each case, so the entry under test becomes number 2 if it is kept. A
// kept entry 5 then gives a DEL of the new name, which clears the way for the REN; a dropped one
// gives a DEL of its old name.
TEST(RenumberPassTest, OutcomesOfARecord) {
  struct Case {
    std::string name;
    EntrySpec entry;
    std::vector<std::string> lines;  // area 0 lines after an entry 1 that keeps its number
    bool kept;
  };
  auto entry = [](std::string number, std::string status, std::string area, bool data = true) {
    return EntrySpec{.entry_number = number, .status = status, .area = area, .has_data = data};
  };
  // A missing data file still gets its DEL line. An area of spaces reads as 0, so the entry goes
  // to area 0's script. Area 3 has no directory to probe and no script to write to, so even a live
  // entry there is dropped without a line. Lines carry the number as read, not the field's text:
  // "0005" gives 5.KPX.
  const Case cases[] = {
      {"live", entry("   5", "1", " 0"), {"DEL 2.KPX", "REN 5.KPX 2.KPX"}, true},
      {"status 0", entry("   5", "0", " 0"), {"DEL 5.KPX"}, false},
      {"status space", entry("   5", " ", " 0"), {"DEL 5.KPX"}, false},
      {"status 2", entry("   5", "2", " 0"), {"DEL 5.KPX"}, false},
      {"status letter", entry("   5", "A", " 0"), {"DEL 5.KPX"}, false},
      {"data missing", entry("   5", "1", " 0", false), {"DEL 5.KPX"}, false},
      {"area of spaces", entry("   5", "1", "  "), {"DEL 2.KPX", "REN 5.KPX 2.KPX"}, true},
      {"area 3 live", entry("   5", "1", " 3"), {}, false},
      {"area 3 dead", entry("   5", "0", " 3"), {}, false},
      {"leading zeros", entry("0005", "1", " 0"), {"DEL 2.KPX", "REN 5.KPX 2.KPX"}, true},
      {"number unchanged", entry("   2", "1", " 0"), {}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    StoreSpec store = SingleAreaStore({entry("0001", "1", " 0"), c.entry});
    PassResult result = RunPass(dir, store);
    ASSERT_EQ(result.program.exit_code, 0) << c.name << result.program.output;
    EXPECT_EQ(result.master, Master(c.lines)) << c.name;
    std::string expected = NewRecord(Record(store, 1), "0") + NewRecord(Record(store, 2), "1");
    if (c.kept) expected += NewRecord(Record(store, 3), "2");
    EXPECT_EQ(result.index, expected) << c.name;
  }
}

// The header is kept whatever its status says, so the new index is never empty here. Each DEL goes
// to the script of its own entry's area, which puts entry 2's line after both of area 0's.
TEST(RenumberPassTest, AllDeadLeavesOnlyTheHeader) {
  TempDir dir;
  StoreSpec store = SingleAreaStore({{.entry_number = "   1", .status = "0", .area = " 0"},
                                     {.entry_number = "   2", .status = "0", .area = " 1"},
                                     {.entry_number = "   3", .status = "0", .area = " 0"}});
  PassResult result = RunPass(dir, store);
  ASSERT_EQ(result.program.exit_code, 0) << result.program.output;
  EXPECT_EQ(result.index, NewRecord(Record(store, 1), "0"));
  EXPECT_EQ(result.master, Master({"DEL 1.KPX", "DEL 3.KPX"}, {"DEL 2.KPX"}));
}

TEST(RenumberPassTest, TrailingPartialRecordIsNeitherProcessedNorCopied) {
  TempDir dir;
  StoreSpec store;
  for (int n = 1; n <= 9; ++n) {
    store.entries.push_back({.entry_number = std::to_string(n * 2), .status = "1", .area = " 0"});
  }
  BuildStore(dir.path(), store);
  std::string index_path = dir / "SYS/FILES.DAT";
  std::string bytes = ReadFileBytes(index_path);
  bytes += std::string(40, '7');  // 2,600 bytes: ten records and 40 bytes
  ASSERT_EQ(bytes.size(), 2600u);
  WriteFileBytes(index_path, bytes);
  std::string comspec = RecordingInterpreter(dir.path(), dir / "SYS");
  ProgramResult program = RunInStore(dir.path(), "Y", {comspec});
  ASSERT_EQ(program.exit_code, 0) << program.output;
  // Nine live entries and the header are all kept, so 10 * 256 = 2,560 bytes means that just the
  // 40 odd bytes went.
  EXPECT_EQ(fs::file_size(index_path), 10u * 256u);
}

TEST(RenumberPassTest, LowerCaseHostNamesAreFound) {
  TempDir dir;
  StoreSpec store = SingleAreaStore(
      {{.entry_number = "   2", .status = "1", .area = " 1", .data_name = "2.kpx"},
       {.entry_number = "   4", .status = "1", .area = " 1", .data_name = "4.Kpx"}});
  // The setting says Area1, the directory on the host ends up as area1, and the pass asks for
  // 2.KPX where the file is 2.kpx: each has to be matched without regard to case.
  store.area_dirs[1] = "C:\\Area1";
  BuildStore(dir.path(), store);
  fs::rename(dir / "Area1", dir / "area1");
  ProgramResult program = RunInStore(dir.path(), "Y");
  ASSERT_EQ(program.exit_code, 0) << program.output;
  // Both entries were found and renumbered by the built-in interpreter.
  EXPECT_TRUE(fs::exists(dir / "area1/1.KPX"));
  // Entry 4 becomes 2. The DEL 2.KPX before its REN finds nothing to delete, as entry 2 has
  // already moved to 1.KPX; with the steps in another order it would lose that entry's data.
  EXPECT_TRUE(fs::exists(dir / "area1/2.KPX"));
  EXPECT_EQ(ReadFileBytes(dir / "SYS/FILES.DAT").size(), 3u * 256u);
}

// The probe drops an entry only when its file or directory is missing. Any other failure to open
// must end the run, or an entry whose data is still there would be lost from the index.
TEST(RenumberPassTest, DataFileThatCannotBeOpenedEndsTheRun) {
  TempDir dir;
  StoreSpec store =
      SingleAreaStore({{.entry_number = "   1", .status = "1", .area = " 0"},
                       {.entry_number = "   3", .status = "1", .area = " 0", .has_data = false}});
  BuildStore(dir.path(), store);
  fs::create_directory(dir / "AREA0/3.KPX");  // exists, but is no file
  auto before = SnapshotTree(dir.path());
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("Path/File access error in line"), std::string::npos)
      << program.output;
  EXPECT_TRUE(fs::exists(dir / "SYS/FILES.DAT"));
  // The set-up has created its scratch files by the time the probe fails, so the store's own files
  // are compared here and not the whole tree.
  EXPECT_EQ(ReadFileBytes(dir / "SYS/FILES.DAT"), before["SYS/FILES.DAT"]);
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/1.KPX"), before["AREA0/1.KPX"]);
}

// These faults are found before the set-up creates its first file, which is why the whole tree can
// be compared with what it was.
TEST(RenumberPassTest, RefusalsLeaveTheStoreAsItWas) {
  struct Case {
    std::string name;
    StoreSpec store;
    std::string message;
  };
  auto live = [](std::string number) {
    return EntrySpec{.entry_number = number, .status = "1", .area = " 0"};
  };
  // The second entry is record 3, since the header is record 1; the messages below count the same
  // way.
  StoreSpec descending = SingleAreaStore({live("   2"), live("   1")});
  StoreSpec repeated = SingleAreaStore({live("   2"), live("   2")});
  // Dead entries count in the order too: 3 after 5 is refused although the entry would be dropped.
  StoreSpec dead_out_of_order =
      SingleAreaStore({live("   5"), {.entry_number = "   3", .status = "0", .area = " 0"}});
  StoreSpec fraction = SingleAreaStore({live(" 1.5"), live("   2")});
  StoreSpec zero = SingleAreaStore({live("   0"), live("   2")});
  StoreSpec blank = SingleAreaStore({live("    "), live("   2")});
  StoreSpec no_drive = SingleAreaStore({live("   1"), live("   2")});
  // Messages number the directory settings: the system directory is 4 and area a is 5 + a, so this
  // one is reported as 7.
  no_drive.area_dirs[2] = "\\AREA2";
  StoreSpec system_no_drive = SingleAreaStore({live("   1"), live("   2")});
  system_no_drive.system_dir = "SYS";
  // A drive with no backslash after it names a place relative to the
  // drive's current directory, which the scripts' CD lines move.
  StoreSpec area_relative = SingleAreaStore({live("   1"), live("   3")});
  area_relative.area_dirs[1] = "B:AREA1";
  StoreSpec system_relative = SingleAreaStore({live("   1"), live("   3")});
  system_relative.system_dir = "B:SYS";
  const Case cases[] = {
      {"descending", descending, "Entry numbers not ascending at record 3"},
      {"repeated", repeated, "Entry numbers not ascending at record 3"},
      {"dead entry out of order", dead_out_of_order, "Entry numbers not ascending at record 3"},
      {"fraction", fraction, "Entry number not a positive whole number at record 2"},
      {"zero", zero, "Entry number not a positive whole number at record 2"},
      {"blank", blank, "Entry number not a positive whole number at record 2"},
      {"area without drive", no_drive, "No drive letter in directory setting 7"},
      {"system without drive", system_no_drive, "No drive letter in directory setting 4"},
      {"area relative to its drive", area_relative,
       "Directory setting 6 is not a full path: B:AREA1"},
      {"system relative to its drive", system_relative,
       "Directory setting 4 is not a full path: B:SYS"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), c.store);
    auto before = SnapshotTree(dir.path());
    ProgramResult program = RunInStore(dir.path(), "Y");
    EXPECT_EQ(program.exit_code, 255) << c.name;
    EXPECT_NE(program.output.find(c.message + " in line No line number in module DOROZOV"),
              std::string::npos)
        << c.name << "\n"
        << program.output;
    EXPECT_EQ(SnapshotTree(dir.path()), before) << c.name << ": nothing created or changed";
  }
}

TEST(RenumberPassTest, ReadOnlyIndexIsRefusedBeforeAnythingIsCreated) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  chmod((dir / "SYS/FILES.DAT").c_str(), 0444);
  auto before = SnapshotTree(dir.path());
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("インデックス数: 6"), std::string::npos)
      << "the summary still shows";
  EXPECT_NE(program.output.find("Index file is read-only in line"), std::string::npos)
      << program.output;
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

TEST(RenumberPassTest, HeaderRecordNeverGetsLines) {
  TempDir dir;
  StoreSpec store = SingleAreaStore({{.entry_number = "   1", .status = "1", .area = " 0"},
                                     {.entry_number = "   2", .status = "1", .area = " 1"}});
  // The header's new number is 0, so an ordinary record numbered 5 would get DEL 0.KPX and REN
  // 5.KPX 0.KPX here. Both entries keep their numbers, so a line in the script could come only
  // from the header.
  store.header_number = "   5";
  PassResult result = RunPass(dir, store);
  ASSERT_EQ(result.program.exit_code, 0) << result.program.output;
  EXPECT_EQ(result.master, Master({}));
  EXPECT_EQ(result.index.substr(0, 4), "   0");
}

// The limit is met on the last record: 9,999 entries keep their numbers, the next one would be
// 10000, and five characters do not fit the four-character field. With the header counted, that is
// record 10001.
TEST(RenumberPassTest, NewNumberBeyondFourDigitsIsRefusedBeforeTheCompletion) {
  TempDir dir;
  StoreSpec store;
  for (int n = 1; n <= 9999; ++n) {
    store.entries.push_back({.entry_number = std::to_string(n),
                             .status = "1",
                             .area = " " + std::to_string(n % 3),
                             .content = "x"});
  }
  // The old number has the same four characters to fit in, so 10000 is written as 1E4. It reads as
  // a number above 9999, which keeps the entries ascending and lets the run get as far as the new
  // number.
  store.entries.push_back(
      {.entry_number = "1E4", .status = "1", .area = " 0", .data_name = "10000.KPX"});
  BuildStore(dir.path(), store);
  auto before = SnapshotTree(dir.path());
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("New entry number too long at record 10001 in line"),
            std::string::npos)
      << program.output.substr(program.output.size() > 400 ? program.output.size() - 400 : 0);
  auto after = SnapshotTree(dir.path());
  // Goes through the earlier files alone: the set-up has already created scratch files, and any
  // that remain are not counted as a change.
  for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
}

}  // namespace
}  // namespace dorozov::testing
