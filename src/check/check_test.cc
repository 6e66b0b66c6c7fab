// The check through the built program: a table of small stores, one a kind
// of finding, each with its exact lines and exit status; the lock of a
// running sort; stores left mid-sort. No check changes anything in the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "check/tree_state.h"
#include "testing/fixtures.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;

// The worked example with the data file of entry 4 present and every
// record tail zero: a store with nothing to report.
StoreSpec CleanStore() {
  // entries[2] is record 4, because record 1 of the index comes before the first entry. Without
  // this file entry 4 would be a live entry with nothing to keep, and the store would give a
  // missing-data warning.
  StoreSpec store = WorkedExampleStore();
  store.entries[2].has_data = true;
  store.entries[2].content = "four\r\n";
  return store;
}

// Builds `store` below `root` with every record tail of FILES.DAT zero.
void BuildCleanStore(const std::string& root, const StoreSpec& store) {
  // The tails can be cleared only once BuildStore has written the index, so the file is read back,
  // changed in memory and written again.
  BuildStore(root, store);
  const std::string index_path = HostDirFor(root, store.system_dir) + "/FILES.DAT";
  std::string index = ReadFileBytes(index_path);
  // A record has 256 bytes and its tail starts at offset 115, which leaves 141 bytes to clear. The
  // replacement has the same length, so later records keep their offsets, and the loop bound
  // passes over a last record that is not whole.
  for (std::size_t at = 0; at + 256 <= index.size(); at += 256)
    index.replace(at + 115, 141, std::string(141, '\0'));
  WriteFileBytes(index_path, index);
}

// Runs the program with --check on `dir` and returns its output and exit code. TMPDIR names a
// directory made for this one run, so a temporary file left behind shows up here and is not
// mistaken for a change in the store.
ProgramResult Check(const std::string& dir, bool verbose = false) {
  TempDir scratch;
  std::vector<std::string> arguments = {"--check"};
  if (verbose) arguments.push_back("--verbose");
  ProgramResult result = RunHeadless(
      {.directory = dir, .arguments = arguments, .environment = {"TMPDIR=" + scratch.path()}});
  EXPECT_TRUE(fs::is_empty(scratch.path())) << "the scratch directory was left behind";
  return result;
}

// The totals line for `findings`, as a reader counts them.
std::string Totals(const std::vector<std::string>& findings, bool finished) {
  int counts[3] = {0, 0, 0};
  const char* words[3] = {"error", "warning", "note"};
  for (const std::string& line : findings) {
    for (int k = 0; k < 3; ++k) {
      // Searching backwards from position 0 matches only at the start of the line, so a severity
      // word further on is not counted. The lines must already carry the program's prefix.
      if (line.rfind("dorozov check: " + std::string(words[k]) + " ", 0) == 0) ++counts[k];
    }
  }
  std::string totals = "dorozov check: ";
  for (int k = 0; k < 3; ++k) {
    // Only a count of 1 goes without the "s": zero reads "0 errors".
    totals += (k == 0 ? "" : ", ") + std::to_string(counts[k]) + " " + words[k] +
              (counts[k] == 1 ? "" : "s");
  }
  return totals + (finished ? "" : "; the check could not finish");
}

// A failed ASSERT_EQ leaves only this helper. The calling test records the failure and runs on.
void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

const std::string kIndex = "B:\\SYS\\FILES.DAT";
// Ends in "record " so that a case can append the number. entries[i] of a store is record i + 2,
// so a change to entries[1] is reported at record 3.
const std::string kRecord = kIndex + " record ";
const std::string kRefuses = "; a sort refuses the store";

// A case starts from CleanStore, applies its changes, and must give its lines exactly and in
// order. The exit code follows from the findings: 1 for warnings, 4 for errors, 5 for both, and 12
// where an error ended the check early (4 + 8).
TEST(CheckTest, EachKindOfFindingIsOneExactLine) {
  // edit_spec changes the description before the store is built; arrange changes the files on disk
  // afterwards. Setting `finished` to false only adds the ending to the expected totals line, so
  // such a case must also expect exit code 12.
  struct Case {
    std::string name;
    std::function<void(StoreSpec&)> edit_spec;
    std::function<void(const TempDir&)> arrange;
    std::vector<std::string> findings;  // without "dorozov check: "
    int exit_code;
    bool verbose = false;
    bool finished = true;
  };
  auto no_spec = [](StoreSpec&) {};
  auto nothing = [](const TempDir&) {};
  // The store holds entries 1, 3, 4, 6 and 7 in records 2 to 6, and entry 3 is dead. A sort keeps
  // the other four as 1, 2, 3 and 4, so three of them change number. Entry 4 becomes 2, which is
  // why a stray 2.kpx in AREA0 is reported as one the sort deletes, while 9.KPX is left alone.
  const Case cases[] = {
      {"clean store", no_spec, nothing, {}, 0},
      {"notes of a clean store",
       no_spec,
       nothing,
       {"note dead: " + kRecord +
            "3: entry 3 is dead; a sort drops it and deletes B:\\AREA1\\3.KPX",
        "note renumber: " + kIndex +
            ": a sort keeps 4 entries and renumbers 3 of them; it drops 1 dead and 0 missing"},
       0,
       true},
      // Errors.
      {"entry number not a number",
       [](StoreSpec& s) {
         // The text counts as 0 but has characters other than "0", which makes it "not a number".
         // Status "0" makes the entry dead, so no data file is looked for and the number is the
         // only finding.
         s.entries[1] = {.entry_number = "  ab", .status = "0", .has_data = false};
       },
       nothing,
       {"error entry-number: " + kRecord + "3: entry number '  ab' is not a number" + kRefuses},
       4},
      {"entry number 0",
       [](StoreSpec& s) {
         // Also 0 as a number, but made of zeros alone, so the words differ from those for "  ab".
         s.entries[1] = {.entry_number = "0000", .status = "0", .has_data = false};
       },
       nothing,
       {"error entry-number: " + kRecord + "3: entry number '0000' is 0" + kRefuses},
       4},
      {"entry number not whole",
       [](StoreSpec& s) {
         // Not 0 and not whole, the third wording. The quoted field keeps its leading blank, so
         // the expected line has it too.
         s.entries[1] = {.entry_number = " 2.5", .status = "0", .has_data = false};
       },
       nothing,
       {"error entry-number: " + kRecord + "3: entry number ' 2.5' is not a positive whole number" +
        kRefuses},
       4},
      {"entry number repeats",
       [](StoreSpec& s) { s.entries[2].entry_number = "   3"; },
       nothing,
       {"error entry-number: " + kRecord + "4: entry number 3 repeats 3 of record 3" + kRefuses},
       4},
      {"entry number descends",
       [](StoreSpec& s) { s.entries[3].entry_number = "   2"; },
       nothing,
       {"error entry-number: " + kRecord + "5: entry number 2 is below 4 of record 4" + kRefuses},
       4},
      {"directory setting without a drive",
       [](StoreSpec& s) { s.area_dirs[2] = "AREA2"; },
       nothing,
       {"error directory-setting: CONFIG.DAT setting 7: No drive letter in directory setting 7" +
        kRefuses},
       4},
      {"directory setting not a full path",
       [](StoreSpec& s) { s.area_dirs[1] = "B:AREA1"; },
       nothing,
       {"error directory-setting: CONFIG.DAT setting 6: Directory setting 6 is not a full path: "
        "B:AREA1" +
        kRefuses},
       4},
      {"two areas in one directory",
       [](StoreSpec& s) {
         // The lower-case spelling must still be taken for area 0's directory, and the finding
         // prints it as "B:\AREA0". Setting numbers are the area number plus 5, hence settings 5
         // and 7.
         s.area_dirs[2] = "b:\\area0";
         s.entries.pop_back();
       },
       nothing,
       {"error shared-directory: CONFIG.DAT settings 5 and 7: areas 0 and 2 name one directory, "
        "B:\\AREA0" +
        kRefuses},
       4},
      {"index read-only",
       no_spec,
       [](const TempDir& d) { Chmod(d / "SYS/FILES.DAT", 0444); },
       {"error index-read-only: " + kIndex +
        ": the index cannot be written, so a sort cannot replace it" + kRefuses},
       4},
      {"foreign journal",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "SYS/RENUMBER.RUN", "stopped\r\n"); },
       {"error journal: B:\\SYS\\RENUMBER.RUN: 94 Unfinished run: RENUMBER.RUN found in B:\\SYS" +
        kRefuses},
       4},
      {"damaged journal",
       no_spec,
       [](const TempDir& d) {
         // The first line makes the difference from the foreign journal above: with it the file is
         // taken for a journal whose content is broken, so the words say "damaged" and not just
         // "found".
         WriteFileBytes(d / "SYS/RENUMBER.RUN", "DOROZOV COMPLETION JOURNAL 2\r\nbroken\r\n");
       },
       {"error journal: B:\\SYS\\RENUMBER.RUN: 94 Unfinished run: RENUMBER.RUN in B:\\SYS is "
        "damaged" +
        kRefuses},
       4},
      {"a link where the run writes its new index",
       no_spec,
       [](const TempDir& d) { fs::create_symlink("/nonexistent/x", d / "SYS/FILES.TMP"); },
       {"error unsafe-place: B:\\SYS\\FILES.TMP: B:\\SYS\\FILES.TMP is a symbolic link" + kRefuses},
       4},
      {"a named pipe where the run writes an area script",
       no_spec,
       [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "AREA1/REND.BAT").c_str(), 0644), 0); },
       {"warning name: B:\\AREA1\\REND.BAT: it is a named pipe, a device or a socket, not a file",
        "warning leftover: B:\\AREA1\\REND.BAT: an area script left by a sort that stopped; a "
        "sort deletes it",
        "error unsafe-place: B:\\AREA1\\REND.BAT: B:\\AREA1\\REND.BAT is a named pipe" + kRefuses},
       5},
      {"a read-only area script",
       no_spec,
       [](const TempDir& d) {
         // The file must be written before its mode is taken down to 0444, as the write needs the
         // permission. It is a leftover (1) and also a file the sort cannot create again (4),
         // which gives exit code 5. AREA2 stands on drive C:, unlike the other directories here.
         WriteFileBytes(d / "AREA2/REND.BAT", "old\r\n");
         Chmod(d / "AREA2/REND.BAT", 0444);
       },
       {"warning leftover: C:\\AREA2\\REND.BAT: an area script left by a sort that stopped; a "
        "sort deletes it",
        "error not-writable: C:\\AREA2\\REND.BAT: a sort cannot create it (75 Path/File access "
        "error)"},
       5},
      {"a directory where a live entry's data file is",
       [](StoreSpec& s) { s.entries[2].has_data = false; },
       [](const TempDir& d) { fs::create_directory(d / "AREA0/4.KPX"); },
       {"error data-file: B:\\AREA0\\4.KPX: the data file of entry 4 (record 4) cannot be opened "
        "(75 Path/File access error); a sort stops there",
        "warning name: B:\\AREA0\\4.KPX: it is a directory named like a data file"},
       5},
      // Warnings.
      {"missing data file",
       [](StoreSpec& s) { s.entries[2].has_data = false; },
       nothing,
       {"warning missing-data: " + kRecord +
        "4: live entry 4 has no data file B:\\AREA0\\4.KPX; a sort drops it"},
       1},
      {"live entry of no area",
       [](StoreSpec& s) {
         // Area codes run from 0 to 2, so 7 names no directory. For the same reason no data file
         // is built for the entry.
         s.entries[3].area = " 7";
         s.entries[3].has_data = false;
       },
       nothing,
       {"warning area-code: " + kRecord +
        "5: live entry 6 has area code ' 7', which names no area directory; a sort drops it"},
       1},
      {"dead entry of no area",
       [](StoreSpec& s) {
         // A sort drops a dead entry whatever its area, so this line, unlike the one for a live
         // entry, does not say that the area code causes the drop.
         s.entries[1].area = " 5";
         s.entries[1].has_data = false;
       },
       nothing,
       {"warning area-code: " + kRecord +
        "3: dead entry 3 has area code ' 5', which names no area directory"},
       1},
      {"orphan a sort leaves",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "AREA0/9.KPX", "nine\r\n"); },
       {"warning orphan: B:\\AREA0\\9.KPX: no entry names this data file; a sort leaves it"},
       1},
      {"orphan at a new number",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "AREA0/2.kpx", "two\r\n"); },
       {"warning orphan-deleted: B:\\AREA0\\2.kpx: no entry names this data file, and it stands "
        "at new number 2 of entry 4 (record 4): a sort deletes it"},
       1},
      {"leftover new index",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "SYS/FILES.TMP", ""); },
       {"warning leftover: B:\\SYS\\FILES.TMP: a new index left by a sort that stopped; a sort "
        "writes it anew"},
       1},
      {"leftover master script",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "SYS/RENALL.BAT", "ECHO OFF\r\n"); },
       {"warning leftover: B:\\SYS\\RENALL.BAT: a master script left by a sort that stopped; a "
        "sort deletes it"},
       1},
      {"leftover journal draft",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "SYS/RENUMBER.TMP", "DOROZOV"); },
       {"warning leftover: B:\\SYS\\RENUMBER.TMP: a journal's draft left by a sort that stopped; "
        "a sort deletes it"},
       1},
      {"leftover area script",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "AREA1/REND.BAT", "B:\r\n"); },
       {"warning leftover: B:\\AREA1\\REND.BAT: an area script left by a sort that stopped; a "
        "sort deletes it"},
       1},
      {"partial record",
       no_spec,
       [](const TempDir& d) {
         // Six whole records make 1536 bytes, and 40 more give 1576: six records and a remainder
         // of 40. The added bytes are not a record, so they are not looked at for a record tail.
         WriteFileBytes(d / "SYS/FILES.DAT",
                        ReadFileBytes(d / "SYS/FILES.DAT") + std::string(40, '\0'));
       },
       {"warning partial-record: " + kIndex +
        ": the index ends in a partial record of 40 bytes after record 6; a sort leaves it out "
        "of the new index"},
       1},
      {"record tail not zero",
       no_spec,
       [](const TempDir& d) {
         std::string index = ReadFileBytes(d / "SYS/FILES.DAT");
         // Record 3 starts at 2 * 256, and offset 200 lies well inside its tail.
         index[2 * 256 + 200] = 'x';
         // Record 5, at offset 115: the very first byte of the tail, so a tail taken to start one
         // byte later would miss it and the count would be 1.
         index[4 * 256 + 115] = '\1';
         WriteFileBytes(d / "SYS/FILES.DAT", index);
       },
       {"warning record-tail: " + kIndex +
        ": 2 records hold bytes other than zero after byte 115 (the first: record 3); a sort "
        "writes zeros there"},
       1},
      {"case twins",
       no_spec,
       [](const TempDir& d) { WriteFileBytes(d / "AREA0/7.kpx", "twin\r\n"); },
       {"warning name: B:\\AREA0\\7.KPX: DOS sees 7.KPX, 7.kpx as one name; a sort renames or "
        "deletes only one of them"},
       1},
      {"names DOS cannot give",
       no_spec,
       [](const TempDir& d) {
         // Nine characters before the dot, one more than an 8.3 name allows. The expected lines
         // follow the byte order of the names, not the order in which the files are written here.
         WriteFileBytes(d / "AREA1/LONGNAME1.TXT", "");
         WriteFileBytes(d / "AREA1/A B.TXT", "");
         // The extension has four characters, one too many.
         WriteFileBytes(d / "AREA1/X.TEXT", "");
         // A single character of four bytes in valid UTF-8, which the report shows as four
         // question marks.
         WriteFileBytes(d / "AREA1/\xF0\x9F\x98\x80.TXT", "");
         // These bytes are valid in neither encoding, so this name gets words of its own, with one
         // question mark for each of the two bytes.
         WriteFileBytes(d / "AREA1/\xFF\xFE.TXT", "");
       },
       {"warning name: B:\\AREA1\\A B.TXT: its name is not an 8.3 name; DOS cannot name it",
        "warning name: B:\\AREA1\\LONGNAME1.TXT: its name is not an 8.3 name; DOS cannot name it",
        "warning name: B:\\AREA1\\X.TEXT: its name is not an 8.3 name; DOS cannot name it",
        "warning name: B:\\AREA1\\????.TXT: its name has characters that Shift-JIS lacks; DOS "
        "cannot name it",
        "warning name: B:\\AREA1\\??.TXT: its name is neither UTF-8 nor Shift-JIS; DOS cannot "
        "name it"},
       1},
      {"a link and a directory named like a data file",
       no_spec,
       [](const TempDir& d) {
         // The target is relative to the link's own directory, so the link leads to a real data
         // file and is still reported as a link. Neither it nor the directory below gets an orphan
         // warning as well.
         fs::create_symlink("1.KPX", d / "AREA0/LINK.KPX");
         fs::create_directory(d / "AREA0/20.KPX");
       },
       {"warning name: B:\\AREA0\\20.KPX: it is a directory named like a data file",
        "warning name: B:\\AREA0\\LINK.KPX: it is a symbolic link, which DOS has no notion of"},
       1},
      // The check cannot go on.
      {"no CONFIG.DAT",
       no_spec,
       [](const TempDir& d) { fs::remove(d / "CONFIG.DAT"); },
       {"error config: CONFIG.DAT: 53 File not found"},
       12,
       false,
       false},
      {"no index",
       no_spec,
       [](const TempDir& d) { fs::remove(d / "SYS/FILES.DAT"); },
       {"error index: " + kIndex +
        ": there is no index: a sort creates it empty and sorts nothing"},
       12,
       false,
       false},
      {"no system directory",
       no_spec,
       [](const TempDir& d) { fs::remove_all(d / "SYS"); },
       {"error system-directory: B:\\SYS: 76 Path not found"},
       12,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A fresh copy for each case, so that one case's edits do not reach the next.
    StoreSpec store = CleanStore();
    c.edit_spec(store);
    BuildCleanStore(dir.path(), store);
    c.arrange(dir);
    // Taken after arrange, so that the comparison at the end sees only what the check did and not
    // the case's own changes.
    const TreeState before = ReadTreeState(dir.path());
    const ProgramResult result = Check(dir.path(), c.verbose);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    std::vector<std::string> expected;
    for (const std::string& finding : c.findings) expected.push_back("dorozov check: " + finding);
    // Totals runs to its end before push_back adds the line, so it counts the findings alone.
    expected.push_back(Totals(expected, c.finished));
    // Comparing whole lists also catches a surplus finding, a missing one and a changed order.
    EXPECT_EQ(OutputLines(result.output), expected);
    EXPECT_EQ(result.errors, "");
    // An empty text means that no difference was found between the two states.
    EXPECT_EQ(TreeStateDifferences(before, ReadTreeState(dir.path())), "");
  }
}

// More than 9999 entries kept: the sort would stop at the 10000th, which
// only a number in exponent form can give within four bytes.
TEST(CheckTest, MoreEntriesThanNewNumbersIsAnError) {
  // The 10000 entries are already numbered 1 to 10000 in order, so neither a number fault nor a
  // missing file can hide the finding. The error does not stop the check: the exit code is 4, not
  // 12.
  TempDir dir;
  StoreSpec store = CleanStore();
  store.entries.clear();
  for (int n = 1; n <= 9999; ++n)
    store.entries.push_back({.entry_number = std::to_string(n), .content = "x"});
  // "1E4" has the value 10000 in three characters. The data file must be named by the value,
  // 10000.KPX, and not by the text of the field. With record 1 ahead of the entries, the 10000th
  // entry is record 10001.
  store.entries.push_back({.entry_number = "1E4", .data_name = "10000.KPX", .content = "x"});
  BuildCleanStore(dir.path(), store);
  const ProgramResult result = Check(dir.path());
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(OutputLines(result.output),
            (std::vector<std::string>{
                "dorozov check: error too-many-entries: " + kIndex +
                    ": more than 9999 entries would be kept (the 10000th is at record 10001): a "
                    "new number would not fit its field, and a sort stops",
                "dorozov check: 1 error, 0 warnings, 0 notes"}));
}

// A check while a sort holds the store's lock is refused with the lock's
// message; once the lock is free it goes through.
TEST(CheckTest, RespectsTheLockOfARunningSort) {
  TempDir dir;
  BuildCleanStore(dir.path(), CleanStore());
  // The lock is tried on the system directory and on an area directory, since holding either one
  // must be enough to refuse the check.
  for (const std::string locked : {"SYS", "AREA1"}) {
    SCOPED_TRACE(locked);
    // Declared inside the loop body, so it is given up before the next directory is tried and
    // before the last check below, which needs the store free.
    HeldLock lock(dir / locked);
    const ProgramResult result = Check(dir.path());
    EXPECT_EQ(result.exit_code, 12);
    const std::vector<std::string> lines = OutputLines(result.output);
    // An assertion, because lines[0] and lines[1] are read below and would be out of range in a
    // shorter output.
    ASSERT_EQ(lines.size(), 2u) << result.output;
    // Only the start of the line is compared, so words after the lock's message do not matter.
    EXPECT_EQ(lines[0].rfind("dorozov check: error locked: B:\\" + locked +
                                 ": 70 Permission denied: another run holds the lock on this "
                                 "store",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "dorozov check: 1 error, 0 warnings, 0 notes; the check could not finish");
  }
  const ProgramResult free = Check(dir.path());
  EXPECT_EQ(free.exit_code, 0) << free.output;
  HeldLock after(dir / "SYS");
}

// A sort killed after area 0's lines, with its journal, with the journal
// removed, and after the master script with only the index rename left:
// the check names the trace and its counts, changes nothing, and a run
// then finishes it.
TEST(CheckTest, StoresLeftMidSortNameTheTraceAndItsCounts) {
  // `finding` leaves out the prefix, the severity and the closing words, which are the same for
  // all cases and are added at the comparison. `after` may be empty.
  struct Case {
    std::string name;
    std::string interpreter;  // shell lines run in the store, then the run is killed
    bool remove_journal;
    std::function<void(const TempDir&)> after;
    std::string finding;
  };
  // Entry 4 has no data file in this store, so entries 1, 6 and 7 are kept as 1, 2 and 3, and
  // 7.KPX becomes 3.KPX. rm -f does not fail on an absent file, which keeps the && chain going.
  const std::string area0 = "cd AREA0 && rm -f 4.KPX 3.KPX && mv 7.KPX 3.KPX && cd ..\n";
  // Entry 6 becomes 2, and 3.KPX is the data file of the dead entry. Both pieces end with cd .. so
  // that they can be joined.
  const std::string area1 = "cd AREA1 && rm -f 3.KPX 2.KPX && mv 6.KPX 2.KPX && cd ..\n";
  // The whole sort has two renames, one in each of two areas. After area 0's lines one is done and
  // one is left, and those counts must come out the same whether or not the journal is there.
  const Case cases[] = {
      {"with its journal", area0, false, nullptr,
       "unfinished-sort: B:\\SYS: a sort stopped with its journal RENUMBER.RUN: renames done 1, "
       "to do 1"},
      {"journal removed", area0, true, nullptr,
       "unfinished-sort: B:\\SYS: a sort stopped without a journal (RENALL.BAT and FILES.TMP): "
       "renames done 1, to do 1"},
      {"only the index left to rename", area0 + area1, true,
       [](const TempDir& d) {
         // With the master script and the old index removed, FILES.TMP is the only trace left, and
         // it holds the only copy of the index.
         fs::remove(d / "SYS/RENALL.BAT");
         fs::remove(d / "SYS/FILES.DAT");
       },
       "unfinished-sort: B:\\SYS: a sort stopped without a journal (FILES.TMP): FILES.DAT is "
       "gone and FILES.TMP holds the new index; renames done all, to do 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The plain worked example and not CleanStore: there entry 4 has its data file, and the new
    // numbers in the shell lines would be wrong.
    BuildStore(dir.path(), WorkedExampleStore());
    const std::string script = dir / "interpreter.sh";
    // The kill stands on a line of its own, so it runs even if a command before it failed. $PPID
    // is the process that started the shell, here the program, which gets no chance to tidy up
    // after signal 9.
    WriteFileBytes(script,
                   "#!/bin/sh\ncd '" + dir.path() + "' && " + c.interpreter + "kill -9 $PPID\n");
    Chmod(script, 0755);
    // COMSPEC names the command interpreter the program starts, so the script takes the place of a
    // real run of the batch files.
    const ProgramResult stopped = RunInStore(dir.path(), "Y", {"COMSPEC=" + script});
    ASSERT_NE(stopped.exit_code, 0) << stopped.output;
    // Shows that the journal was already on disk when the renames began. Without it the first case
    // would test the wrong state, and the others would have nothing to remove.
    ASSERT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
    if (c.remove_journal) fs::remove(dir / "SYS/RENUMBER.RUN");
    if (c.after) c.after(dir);
    const TreeState before = ReadTreeState(dir.path());
    const ProgramResult result = Check(dir.path());
    // An unfinished sort is an error but not a stop, so the status is 4 and the totals line has no
    // ending, although the rest of the store is left for later.
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(OutputLines(result.output),
              (std::vector<std::string>{
                  "dorozov check: error " + c.finding +
                      "; a run finishes it, and the rest of the store is checked once it is "
                      "finished",
                  "dorozov check: 1 error, 0 warnings, 0 notes"}));
    EXPECT_EQ(TreeStateDifferences(before, ReadTreeState(dir.path())), "");
    // Without the COMSPEC setting this run is not killed, and it has to finish from the same state
    // the check has just reported.
    const ProgramResult finished = RunInStore(dir.path(), "Y");
    EXPECT_EQ(finished.exit_code, 0) << finished.output;
    // The content of 7.KPX must stand at its new number 3, which fails if the finishing run lost
    // the file or renamed it a second time.
    EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "seven\r\n");
  }
}

}  // namespace
}  // namespace dorozov::testing
