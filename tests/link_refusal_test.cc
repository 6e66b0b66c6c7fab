// Links placed where a run puts files of its own: a symbolic link to a file
// outside the store, one that leads nowhere, a second name of a live data
// file, and a named pipe, in each of the seven places. Nothing is ever
// written through them: the run refuses before it writes, naming the file,
// or (where the start-up clears a stale name itself) compacts the store as
// if nothing had been there; the outside file and the data file stay byte
// for byte as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "config/read_configuration.h"
#include "pass/store_preconditions.h"
#include "run/run_state.h"
#include "testing/fault_run.h"
#include "testing/fixtures.h"
#include "testing/run_fixture.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { kLinkOutside, kDanglingLink, kDataFileLink, kNamedPipe };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kLinkOutside:
      return "symbolic link to an outside file";
    case Kind::kDanglingLink:
      return "dangling symbolic link";
    case Kind::kDataFileLink:
      return "hard link to a live data file";
    case Kind::kNamedPipe:
      return "named pipe";
  }
  return "";
}

constexpr Kind kKinds[] = {Kind::kLinkOutside, Kind::kDanglingLink, Kind::kDataFileLink,
                           Kind::kNamedPipe};

// A place the run writes: its host path below the store's root, and its DOS
// path as the run names it.
struct Place {
  std::string host;
  std::string dos;
};

const Place kPlaces[] = {
    {"SYS/FILES.TMP", "C:\\SYS\\FILES.TMP"},       {"SYS/RENALL.BAT", "C:\\SYS\\RENALL.BAT"},
    {"SYS/RENUMBER.RUN", "C:\\SYS\\RENUMBER.RUN"}, {"SYS/RENUMBER.TMP", "C:\\SYS\\RENUMBER.TMP"},
    {"AREA0/REND.BAT", "C:\\AREA0\\REND.BAT"},     {"AREA1/REND.BAT", "C:\\AREA1\\REND.BAT"},
    {"AREA2/REND.BAT", "C:\\AREA2\\REND.BAT"},
};

// Entries 1 to 6 over the three areas; entry 2 dead and entry 5 without a
// data file, so every area's script gets lines.
StoreSpec LinkStore() {
  StoreSpec store;
  store.entries = {{.entry_number = "   1", .area = " 0"},
                   {.entry_number = "   2", .status = "0", .area = " 1"},
                   {.entry_number = "   3", .area = " 2"},
                   {.entry_number = "   4", .area = " 0"},
                   {.entry_number = "   5", .area = " 1", .has_data = false},
                   {.entry_number = "   6", .area = " 1"}};
  return store;
}

constexpr char kDataFile[] = "AREA0/4.KPX";  // entry 4's, renamed to 3.KPX by a run
const std::string kOutsideBytes = "outside the store\r\n";

// The store below `root` and an outside directory beside it.
struct Layout {
  TempDir dir;
  std::string root = dir / "store";
  std::string outside = dir / "outside";
  std::string outside_file = outside + "/victim.txt";
  std::string nowhere = outside + "/nowhere.txt";
  Layout() {
    fs::create_directory(root);
    fs::create_directory(outside);
    BuildStore(root, LinkStore());
    WriteFileBytes(outside_file, kOutsideBytes);
  }
  void Spoil(Kind kind, const Place& place) const {
    const std::string at = root + "/" + place.host;
    switch (kind) {
      case Kind::kLinkOutside:
        fs::create_symlink(outside_file, at);
        break;
      case Kind::kDanglingLink:
        fs::create_symlink(nowhere, at);
        break;
      case Kind::kDataFileLink:
        fs::create_hard_link(root + "/" + kDataFile, at);
        break;
      case Kind::kNamedPipe:
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
        break;
    }
  }
};

// FILES.DAT and the data files: what a refused run must leave alone.
std::map<std::string, std::string> StoreFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : SnapshotTree(root)) {
    if (path == "SYS/FILES.DAT" || path.ends_with(".KPX")) files[path] = bytes;
  }
  return files;
}

// The report line of a fatal end in `output`, or nullopt.
std::optional<std::string> ReportLine(const std::string& output) {
  for (const std::string& line : OutputLines(output)) {
    if (HasFatalReport(line)) return line;
  }
  return std::nullopt;
}

std::string FileName(const Place& place) { return fs::path(place.host).filename().string(); }

TEST(LinkRefusalTest, NoPlaceTheRunWritesIsWrittenThroughALink) {
  // What an untroubled run leaves.
  Layout clean;
  const ProgramResult clean_run = RunInStore(clean.root, "Y");
  ASSERT_EQ(clean_run.exit_code, 0) << clean_run.output;
  const auto compacted = StoreFiles(clean.root);

  for (Kind kind : kKinds) {
    for (const Place& place : kPlaces) {
      const std::string name = std::string(KindName(kind)) + " as " + place.host;
      Layout layout;
      layout.Spoil(kind, place);
      const auto before = StoreFiles(layout.root);
      const ProgramResult result = RunInStore(layout.root, "Y");
      ASSERT_NE(result.exit_code, -1) << name << ": killed or hung";
      EXPECT_EQ(ReadFileBytes(layout.outside_file), kOutsideBytes) << name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(layout.nowhere))) << name;
      std::map<std::string, std::string> after = StoreFiles(layout.root);
      if (result.exit_code == 0) {
        // The start-up took the name for a stale file of an earlier run and
        // removed it (the name, never what it leads to).
        EXPECT_EQ(after, compacted) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(layout.root + "/" + place.host))) << name;
        continue;
      }
      EXPECT_EQ(result.exit_code, 255) << name;
      EXPECT_EQ(after, before) << name << ": the store changed";
      const std::optional<std::string> report = ReportLine(result.output);
      ASSERT_TRUE(report.has_value()) << name << "\n" << result.output;
      EXPECT_NE(report->find(FileName(place)), std::string::npos) << name << "\n" << *report;
      if (kind == Kind::kDataFileLink) {
        struct stat info;
        ASSERT_EQ(::stat((layout.root + "/" + kDataFile).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_nlink, 2u) << name << ": the data file lost its second name";
      }
    }
  }
}

// The check before the pass refuses each of them in each place, naming it,
// and lets a stale file of one name through.
TEST(LinkRefusalTest, ThePassRefusesEveryLinkedPlaceBeforeItWrites) {
  for (Kind kind : kKinds) {
    for (const Place& place : kPlaces) {
      const std::string name = std::string(KindName(kind)) + " as " + place.host;
      Layout layout;
      layout.Spoil(kind, place);
      const auto before = SnapshotTree(layout.root);
      InProcessRun run(layout.root);
      ReadConfiguration(run.run());
      try {
        CheckNewFilePlaces(run.run());
        ADD_FAILURE() << name << ": not refused";
      } catch (const RunError& error) {
        EXPECT_EQ(error.code(), kPathFileAccessError) << name;
        EXPECT_EQ(error.message().rfind(place.dos + " ", 0), 0u) << name << ": " << error.message();
      }
      run.files().CloseAll();
      EXPECT_EQ(SnapshotTree(layout.root), before) << name;
      EXPECT_EQ(ReadFileBytes(layout.outside_file), kOutsideBytes) << name;
    }
  }
  Layout stale;
  for (const Place& place : kPlaces) WriteFileBytes(stale.root + "/" + place.host, "stale");
  InProcessRun run(stale.root);
  ReadConfiguration(run.run());
  EXPECT_NO_THROW(CheckNewFilePlaces(run.run()));
}

// An open for line output creates its file anew: a stale file of one name
// goes first, and whatever else stands under the name is refused before
// anything is written, in either kind of line output.
TEST(LinkRefusalTest, LineOutputNeverOpensAnExistingFile) {
  for (OpenMode mode : {OpenMode::kOutput, OpenMode::kScratchOutput}) {
    for (Kind kind : kKinds) {
      const std::string name = KindName(kind);
      Layout layout;
      const Place& place = kPlaces[4];
      layout.Spoil(kind, place);
      const std::string data_before = ReadFileBytes(layout.root + "/" + kDataFile);
      InProcessRun run(layout.root);
      EXPECT_THROW(run.files().Open(5, place.dos, mode), RunError) << name;
      EXPECT_FALSE(run.files().IsOpen(5)) << name;
      EXPECT_EQ(ReadFileBytes(layout.outside_file), kOutsideBytes) << name;
      EXPECT_EQ(ReadFileBytes(layout.root + "/" + kDataFile), data_before) << name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(layout.nowhere))) << name;
    }
    Layout layout;
    const std::string at = layout.root + "/AREA0/REND.BAT";
    WriteFileBytes(at, "stale lines of an earlier run\r\n");
    InProcessRun run(layout.root);
    run.files().Open(5, "C:\\AREA0\\REND.BAT", mode);
    run.files().Write(5, "new\r\n");
    run.files().Close(5);
    EXPECT_EQ(ReadFileBytes(at), "new\r\n");
  }
}

}  // namespace
}  // namespace dorozov::testing
