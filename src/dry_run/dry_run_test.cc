// The dry run through the built program: its report agrees with what a real
// run on a copy of the store does, and it leaves the store as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sstream>

#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

struct Counts {
  unsigned kept = 0, dead = 0, missing = 0, renumbered = 0;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "kept " << c.kept << " dead " << c.dead << " missing " << c.missing
             << " renumbered " << c.renumbered;
}

// Rows 0, 1, 2 and "other" (3), then the total (4).
using AreaCounts = std::array<Counts, 5>;

struct ParsedReport {
  AreaCounts counts{};
  unsigned records = 0;
  unsigned new_index_records = 0;
  std::string command;
  std::vector<std::string> script;
};

Counts ParseCounts(std::istringstream& words) {
  Counts c;
  std::string k, d, m, r;
  words >> k >> c.kept >> d >> c.dead >> m >> c.missing >> r >> c.renumbered;
  EXPECT_EQ(k + d + m + r, "keptdeadmissingrenumbered");
  return c;
}

// Reads the report of a dry run that got through, checking its layout.
ParsedReport ParseReport(const std::string& output) {
  ParsedReport report;
  std::vector<std::string> lines = OutputLines(output);
  EXPECT_GE(lines.size(), 10u) << output;
  if (lines.size() < 10) return report;
  EXPECT_EQ(lines[0], "dorozov dry run: the store is unchanged");
  {
    std::istringstream words(lines[1]);
    std::string index, path, bytes, records;
    unsigned long long byte_count = 0;
    words >> index >> path >> bytes >> byte_count >> records >> report.records;
    EXPECT_EQ(index + bytes + records, "indexbytesrecords") << lines[1];
    EXPECT_EQ(report.records, byte_count / 256);
  }
  const char* rows[] = {"area 0 ", "area 1 ", "area 2 ", "area other ", "total "};
  for (std::size_t row = 0; row < 5; ++row) {
    const std::string& line = lines[2 + row];
    EXPECT_EQ(line.rfind(rows[row], 0), 0u) << line;
    std::istringstream words(line.substr(std::string(rows[row]).size()));
    report.counts[row] = ParseCounts(words);
    if (row < 3) {
      std::string dir;
      words >> dir;
      EXPECT_EQ(dir, "dir") << line;
    }
  }
  std::istringstream new_index(lines[7]);
  std::string a, b, c;
  new_index >> a >> b >> c >> report.new_index_records;
  EXPECT_EQ(a + b + c, "newindexrecords") << lines[7];
  EXPECT_EQ(lines[8].rfind("command ", 0), 0u) << lines[8];
  report.command = lines[8].substr(8);
  std::size_t lines_at = lines[9].rfind(" lines ");
  EXPECT_EQ(lines[9].rfind("master script ", 0), 0u) << lines[9];
  EXPECT_NE(lines_at, std::string::npos) << lines[9];
  report.script.assign(lines.begin() + 10, lines.end());
  if (lines_at != std::string::npos) {
    EXPECT_EQ(std::stoul(lines[9].substr(lines_at + 7)), report.script.size());
  }
  return report;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The area row of a record: its area code read as a number, 3 for "other".
std::size_t AreaRow(const std::string& record) {
  std::string field = record.substr(103, 2);
  field.erase(0, field.find_first_not_of(' '));
  field.erase(field.find_last_not_of(' ') + 1);
  if (field.empty()) return 0;
  if (field == "0" || field == "1" || field == "2") return static_cast<std::size_t>(field[0] - '0');
  return 3;
}

// What a real run did, per area, from the old and the new index and the
// master script it handed to the interpreter.
AreaCounts CountsOfRealRun(const std::string& old_index, const std::string& new_index,
                           const std::vector<std::string>& master) {
  AreaCounts counts{};
  std::array<unsigned, 4> live{};
  for (std::size_t at = 256; at + 256 <= old_index.size(); at += 256) {
    std::string record = old_index.substr(at, 256);
    std::size_t row = AreaRow(record);
    if (record[59] == '1') {
      ++live[row];
    } else {
      ++counts[row].dead;
    }
  }
  for (std::size_t at = 256; at + 256 <= new_index.size(); at += 256)
    ++counts[AreaRow(new_index.substr(at, 256))].kept;
  // Each area's lines follow its two prologue lines, a drive and a CD line.
  int area = -1;
  for (std::size_t i = 0; i < master.size(); ++i) {
    const std::string& line = master[i];
    if (line.size() == 2 && line[1] == ':' && i + 1 < master.size() &&
        master[i + 1].rfind("CD ", 0) == 0) {
      ++area;
    } else if (line.rfind("REN ", 0) == 0 && area >= 0 && area < 3) {
      ++counts[static_cast<std::size_t>(area)].renumbered;
    }
  }
  for (std::size_t row = 0; row < 4; ++row) {
    counts[row].missing = live[row] - counts[row].kept;
    counts[4].kept += counts[row].kept;
    counts[4].dead += counts[row].dead;
    counts[4].missing += counts[row].missing;
    counts[4].renumbered += counts[row].renumbered;
  }
  return counts;
}

ProgramResult DryRun(const std::string& dir, const std::string& scratch,
                     std::vector<std::string> environment = {}) {
  environment.push_back("TMPDIR=" + scratch);
  ProgramRun run{.directory = dir, .arguments = {"--dry-run"}, .environment = environment};
  return RunHeadless(run);
}

// Dry run in `dry`, real run in `real` (a copy of the same store, system
// directory `system_dir` below it): the report must match the real run.
void ExpectDryRunMatchesRealRun(const std::string& dry, const std::string& real,
                                const std::string& system_host_dir) {
  TempDir scratch;
  const auto before = SnapshotTree(dry);
  ProgramResult dry_run = DryRun(dry, scratch.path());
  ASSERT_EQ(dry_run.exit_code, 0) << dry_run.output << dry_run.errors;
  EXPECT_EQ(dry_run.errors, "");
  EXPECT_EQ(SnapshotTree(dry), before) << "the dry run changed the store";
  EXPECT_TRUE(fs::is_empty(scratch.path())) << "the scratch directory was left behind";
  ParsedReport report = ParseReport(dry_run.output);

  const std::string old_index = ReadFileBytes(system_host_dir + "/FILES.DAT");
  ProgramResult real_run = RunInStore(real, "Y", {RecordingInterpreter(real, system_host_dir)});
  ASSERT_EQ(real_run.exit_code, 0) << real_run.output;
  const std::string new_index = ReadFileBytes(system_host_dir + "/FILES.DAT");
  const std::vector<std::string> master = SplitCrLf(ReadFileBytes(real + "/master.copy"));

  EXPECT_EQ(report.script, master);
  const AreaCounts expected = CountsOfRealRun(old_index, new_index, master);
  for (std::size_t row = 0; row < expected.size(); ++row)
    EXPECT_EQ(report.counts[row], expected[row]) << "row " << row;
  EXPECT_EQ(report.records, old_index.size() / 256);
  EXPECT_EQ(report.new_index_records, new_index.size() / 256);
  // The interpreter was handed the command the report names.
  EXPECT_EQ(ReadFileBytes(real + "/args.txt"), "/C\n" + report.command + "\n");
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

TEST(DryRunTest, SampleStoreReportMatchesARealRun) {
  TempDir dry, real;
  const std::string sample = std::string(DOROZOV_SOURCE_DIR) + "/examples/store";
  CopyTree(sample, dry.path());
  CopyTree(sample, real.path());
  ExpectDryRunMatchesRealRun(dry.path(), real.path(), real / "SYS");
}

TEST(DryRunTest, GeneratedStoresReportMatchesARealRun) {
  const GeneratedStore stores[] = {
      {.entries = 400, .dead = 0.10, .missing = 0.05, .renumbered = 0.5, .seed = 11},
      {.entries = 90, .dead = 0.4, .missing = 0.3, .renumbered = 0.9, .seed = 5},
      {.entries = 60,
       .dead = 0.2,
       .missing = 0.2,
       .renumbered = 0.7,
       .lower_case_names = true,
       .seed = 23},
  };
  for (const GeneratedStore& shares : stores) {
    SCOPED_TRACE("seed " + std::to_string(shares.seed));
    StoreSpec store = GenerateStore(shares);
    // Entries of an area code without a directory are dropped unprobed.
    store.entries[3].area = " 7";
    store.entries[4].area = " 9";
    store.entries[4].status = "0";
    TempDir dry, real;
    BuildStore(dry.path(), store);
    BuildStore(real.path(), store);
    ExpectDryRunMatchesRealRun(dry.path(), real.path(), real / "SYS");
  }
}

// A stop before the journal left a master script: the run deletes it and
// writes its own; the dry run must report the new one and keep the old.
TEST(DryRunTest, AMasterScriptLeftByAStopIsReplacedInTheReportOnly) {
  TempDir dry, real;
  const std::string sample = std::string(DOROZOV_SOURCE_DIR) + "/examples/store";
  CopyTree(sample, dry.path());
  CopyTree(sample, real.path());
  for (const TempDir* store : {&dry, &real})
    WriteFileBytes(*store / "SYS/RENALL.BAT", "ECHO OFF\r\n");
  ExpectDryRunMatchesRealRun(dry.path(), real.path(), real / "SYS");
  EXPECT_EQ(ReadFileBytes(dry / "SYS/RENALL.BAT"), "ECHO OFF\r\n");
}

TEST(DryRunTest, ShortIndexHasNothingToDo) {
  TempDir dir, scratch;
  StoreSpec store;
  store.entries = {{.entry_number = "   5", .status = "1", .area = " 0"}};  // 512 bytes
  BuildStore(dir.path(), store);
  const auto before = SnapshotTree(dir.path());
  ProgramResult result = DryRun(dir.path(), scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(
      OutputLines(result.output),
      (std::vector<std::string>{"dorozov dry run: the store is unchanged",
                                "index C:\\SYS\\FILES.DAT bytes 512 records 2",
                                "nothing to do: an index of 512 bytes or less is left alone"}));
  EXPECT_EQ(SnapshotTree(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// A sort stopped with area 0's lines carried out, with its journal and
// with the journal removed: the dry run tells what finishing would do,
// changes nothing, and holds the store's lock as a run would.
TEST(DryRunTest, UnfinishedSortTellsWhatFinishingWouldDo) {
  for (const bool remove_journal : {false, true}) {
    SCOPED_TRACE(remove_journal ? "journal removed" : "journal kept");
    TempDir dir, scratch;
    BuildStore(dir.path(), WorkedExampleStore());
    // Carries out area 0's lines, then the run is killed.
    const std::string script = dir / "interpreter.sh";
    WriteFileBytes(script, "#!/bin/sh\ncd '" + dir.path() +
                               "/AREA0' && rm -f 4.KPX 3.KPX && mv 7.KPX 3.KPX && kill -9 $PPID\n");
    ::chmod(script.c_str(), 0755);
    const ProgramResult stopped = RunInStore(dir.path(), "Y", {"COMSPEC=" + script});
    ASSERT_NE(stopped.exit_code, 0) << stopped.output;
    ASSERT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
    if (remove_journal) fs::remove(dir / "SYS/RENUMBER.RUN");
    const auto before = SnapshotTree(dir.path());
    const ProgramResult result = DryRun(dir.path(), scratch.path());
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(
        OutputLines(result.output),
        (std::vector<std::string>{
            "dorozov dry run: the store is unchanged",
            std::string("unfinished sort in B:\\SYS") +
                (remove_journal ? " (left without a journal)" : "") + ": renames done 1 to do 1",
            "a run would finish it: the renames to do and 4 delete lines, then FILES.TMP in "
            "place of FILES.DAT"}));
    EXPECT_EQ(SnapshotTree(dir.path()), before);
    {
      HeldLock lock(dir / "SYS");
      const ProgramResult locked = DryRun(dir.path(), scratch.path());
      EXPECT_EQ(locked.exit_code, 255);
      EXPECT_NE(locked.output.find("refused 70 Permission denied"), std::string::npos)
          << locked.output;
    }
    const ProgramResult finished = RunInStore(dir.path(), "Y");
    EXPECT_EQ(finished.exit_code, 0) << finished.output;
    EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "seven\r\n");
    EXPECT_FALSE(fs::exists(dir / "SYS/RENUMBER.RUN"));
    EXPECT_FALSE(fs::exists(dir / "SYS/FILES.TMP"));
  }
}

// Stores on which a run fails in its completion: the dry run must fail the
// same way, say whether the run would have renamed files by then, and
// change nothing; the real run on a copy fails with the same error.
TEST(DryRunTest, FailuresInTheCompletionAreReportedAsTheRunMeetsThem) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>(const TempDir&)> arrange;  // gives the environment
    std::string refusal;
    bool during_renames;
  };
  const Case cases[] = {
      {"a directory where a data file gets its new name",
       [](const TempDir& d) {
         fs::create_directory(d / "AREA0/3.KPX");
         return std::vector<std::string>{};
       },
       "refused 58 File already exists (B:\\AREA0\\3.KPX)", true},
      {"a link to nowhere where a data file gets its new name",
       [](const TempDir& d) {
         fs::create_symlink("/nonexistent/x", d / "AREA1/2.KPX");
         return std::vector<std::string>{};
       },
       "refused 58 File already exists (B:\\AREA1\\2.KPX)", true},
      {"an interpreter program that cannot start",
       [](const TempDir& d) { return std::vector<std::string>{"COMSPEC=" + (d / "none")}; },
       "refused 5 Illegal function call", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, copy, scratch;
    BuildStore(dir.path(), WorkedExampleStore());
    const std::vector<std::string> environment = c.arrange(dir);
    BuildStore(copy.path(), WorkedExampleStore());
    std::vector<std::string> copy_environment = c.arrange(copy);
    const auto before = SnapshotTree(dir.path());
    const ProgramResult result = DryRun(dir.path(), scratch.path(), environment);
    EXPECT_EQ(result.exit_code, 255) << result.output;
    std::vector<std::string> expected = {"dorozov dry run: the store is unchanged", c.refusal};
    if (c.during_renames) {
      expected.push_back(
          "a run would stop there with data files partly renamed; the next run finishes it");
    }
    EXPECT_EQ(OutputLines(result.output), expected);
    EXPECT_EQ(SnapshotTree(dir.path()), before);
    const ProgramResult real = RunInStore(copy.path(), "Y", copy_environment);
    EXPECT_EQ(real.exit_code, 255);
    const std::string message = c.refusal.substr(c.refusal.find(' ', 8) + 1);
    EXPECT_NE(real.output.find(message.substr(0, message.find(" (")) + " in line"),
              std::string::npos)
        << real.output;
  }
}

// Each row sets up a store that a real run would refuse or fail on; the
// dry run must refuse the same way and leave everything as it was.
TEST(DryRunTest, RefusesWhatARunWouldRefuseAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<void(StoreSpec&)> edit_spec;
    std::function<void(const TempDir&)> arrange;
    std::string refusal;  // the second line of the report
  };
  auto none_spec = [](StoreSpec&) {};
  auto none = [](const TempDir&) {};
  const Case cases[] = {
      {"missing index", none_spec, [](const TempDir& d) { fs::remove(d / "SYS/FILES.DAT"); },
       "refused 53 File not found (B:\\SYS\\FILES.DAT)"},
      {"numbers not ascending", [](StoreSpec& s) { s.entries[3].entry_number = "   2"; }, none,
       "refused 90 Entry numbers not ascending at record 5"},
      {"number not whole", [](StoreSpec& s) { s.entries[1].entry_number = " 2.5"; }, none,
       "refused 95 Entry number not a positive whole number at record 3"},
      {"read-only index", none_spec,
       [](const TempDir& d) { ::chmod((d / "SYS/FILES.DAT").c_str(), 0444); },
       "refused 96 Index file is read-only"},
      {"unfinished-run marker", none_spec,
       [](const TempDir& d) { WriteFileBytes(d / "SYS/RENUMBER.RUN", "stopped\r\n"); },
       "refused 94 Unfinished run: RENUMBER.RUN found in B:\\SYS"},
      {"missing area directory", none_spec, [](const TempDir& d) { fs::remove_all(d / "AREA1"); },
       "refused 76 Path not found (B:\\AREA1\\REND.BAT)"},
      {"read-only area script", none_spec,
       [](const TempDir& d) {
         WriteFileBytes(d / "AREA2/REND.BAT", "old\r\n");
         ::chmod((d / "AREA2/REND.BAT").c_str(), 0444);
       },
       "refused 75 Path/File access error (C:\\AREA2\\REND.BAT)"},
      {"two areas in one directory", [](StoreSpec& s) { s.area_dirs[1] = "B:\\AREA0"; }, none,
       "refused 55 File already open (B:\\AREA0\\REND.BAT)"},
      {"directory without drive", [](StoreSpec& s) { s.area_dirs[2] = "AREA2"; }, none,
       "refused 91 No drive letter in directory setting 7"},
      {"read-only master script left by a stop", none_spec,
       [](const TempDir& d) {
         WriteFileBytes(d / "SYS/RENALL.BAT", "ECHO OFF\r\n");
         ::chmod((d / "SYS/RENALL.BAT").c_str(), 0444);
       },
       "refused 75 Path/File access error (B:\\SYS\\RENALL.BAT)"},
      {"command too long", [](StoreSpec& s) { s.system_dir = "B:\\" + std::string(118, 'S'); },
       none, "refused 5 Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, scratch;
    StoreSpec store = WorkedExampleStore();
    c.edit_spec(store);
    BuildStore(dir.path(), store);
    c.arrange(dir);
    const auto before = SnapshotTree(dir.path());
    ProgramResult result = DryRun(dir.path(), scratch.path());
    EXPECT_EQ(result.exit_code, 255);
    std::vector<std::string> lines = OutputLines(result.output);
    ASSERT_EQ(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines[0], "dorozov dry run: the store is unchanged");
    EXPECT_EQ(lines[1], c.refusal);
    EXPECT_EQ(SnapshotTree(dir.path()), before);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
}

TEST(DryRunTest, WaitsForNoOneAndRespectsTheLockOfARunningProgram) {
  TempDir dir, scratch;
  BuildStore(dir.path(), WorkedExampleStore());
  {
    HeldLock lock(dir / "SYS");
    ProgramResult locked = DryRun(dir.path(), scratch.path());
    EXPECT_EQ(locked.exit_code, 255);
    EXPECT_NE(locked.output.find("refused 70 Permission denied (B:\\SYS)"), std::string::npos)
        << locked.output;
  }
  // Once the lock is free, the dry run goes through with no input at all,
  // and a real run can take the lock right after it.
  ProgramResult free = DryRun(dir.path(), scratch.path());
  EXPECT_EQ(free.exit_code, 0) << free.output;
  HeldLock after(dir / "SYS");
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}  // namespace
}  // namespace dorozov::testing
