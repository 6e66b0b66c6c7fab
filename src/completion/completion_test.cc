// The completion through the built program: the master script, the index
// replacement, and what each failing step leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/crc32.h"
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
  bool journal_left;        // RENUMBER.RUN remains, for the next run to finish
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
  outcome.journal_left = fs::exists(dir / "SYS/RENUMBER.RUN");
  return outcome;
}

// Each row makes one step fail for real and checks what is left. The host
// interpreters here carry out no line: what the script did not do is done
// after it, before the index is replaced.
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
       "B:\\SYS\\RENALL.BAT is a directory",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = false,
        .master_script_left = false,
        .area_scripts_left = false,
        .journal_left = false}},
      {"interpreter cannot be started",
       [](const TempDir& dir) {
         return std::vector<std::string>{"COMSPEC=" + (dir / "no-such-interpreter")};
       },
       "Illegal function call",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = true,
        .area_scripts_left = false,
        .journal_left = true}},
      {"master script cannot be deleted",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "chmod 444 SYS/RENALL.BAT")};
       },
       "Path/File access error",
       {.data_renumbered = true,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = true,
        .area_scripts_left = false,
        .journal_left = true}},
      {"old index cannot be deleted",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "chmod 444 SYS/FILES.DAT")};
       },
       "Path/File access error",
       {.data_renumbered = true,
        .old_index = true,
        .new_index_present = true,
        .master_script_left = false,
        .area_scripts_left = false,
        .journal_left = true}},
      {"new index gone before its rename",
       [](const TempDir& dir) {
         return std::vector<std::string>{
             RecordingInterpreter(dir.path(), dir / "SYS", "mv SYS/FILES.TMP SYS/KEPT.TMP")};
       },
       "Unfinished run: B:\\SYS\\FILES.DAT is not the file the unfinished sort recorded "
       "(FILES.TMP is gone, and it is not the new index recorded)",
       {.data_renumbered = false,
        .old_index = true,
        .new_index_present = false,
        .master_script_left = true,
        .area_scripts_left = false,
        .journal_left = true}},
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
    EXPECT_EQ(got.journal_left, c.expected.journal_left) << c.name;
    if (!c.expected.data_renumbered) {
      EXPECT_EQ(ReadFileBytes(dir / "AREA0/7.KPX"), "seven\r\n") << c.name;
    }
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

// The store an uninterrupted run leaves on a fresh worked example.
std::map<std::string, std::string> FinishedWorkedExample() {
  TempDir clean;
  BuildStore(clean.path(), WorkedExampleStore());
  const ProgramResult program = RunInStore(clean.path(), "Y");
  EXPECT_EQ(program.exit_code, 0) << program.output;
  return SnapshotTree(clean.path());
}

TEST(CompletionTest, ReadOnlyFileInTheWayEndsNamingItAndTheNextRunFinishes) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  // A read-only 3.KPX survives "DEL 3.KPX", so "REN 7.KPX 3.KPX" cannot run.
  WriteFileBytes(dir / "AREA0/3.KPX", "blocker\r\n");
  chmod((dir / "AREA0/3.KPX").c_str(), 0444);
  const std::string old_index = ReadFileBytes(dir / "SYS/FILES.DAT");
  ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  // The report shows the code's own message; the file is named on standard
  // error.
  EXPECT_NE(program.output.find("\nPath/File access error in line"), std::string::npos)
      << program.output;
  EXPECT_NE(program.errors.find("dorozov: Path/File access error (B:\\AREA0\\3.KPX)"),
            std::string::npos)
      << program.errors;
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/7.KPX"), "seven\r\n") << "data kept under its old name";
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "blocker\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "SYS/FILES.DAT"), old_index) << "the index waits for the files";
  EXPECT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));

  // The cause gone, the next run says what it found, asks, and finishes.
  chmod((dir / "AREA0/3.KPX").c_str(), 0644);
  program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 0) << program.output;
  EXPECT_NE(program.output.find("An unfinished sort was found in B:\\SYS.\n"
                                "Renames done: 1, renames to do: 1.\n"
                                "Finish the unfinished sort (Y/N):Y\n"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(SnapshotTree(dir.path()), FinishedWorkedExample());
}

// What a stop left before anything of the store changed (a master script, a
// journal draft cut anywhere) is cleared, and the run goes on as a fresh
// one. A RENUMBER.RUN is renamed into place whole, so one that is no journal
// or does not hold together is refused and nothing is changed.
TEST(CompletionTest, LeftoversOfAStopBeforeAnyChangeDoNotBlockTheNextRun) {
  struct Case {
    std::string name;
    std::string file;
    std::string bytes;
    std::string refusal;  // empty: the run goes on afresh
  };
  const std::string draft = "SYS/RENUMBER.TMP";
  const std::string journal = "SYS/RENUMBER.RUN";
  const std::string foreign = "Unfinished run: RENUMBER.RUN found in B:\\SYS";
  const std::string damaged = "Unfinished run: RENUMBER.RUN in B:\\SYS is damaged";
  const std::string header = "DOROZOV COMPLETION JOURNAL 1";
  const Case cases[] = {
      {"master script", "SYS/RENALL.BAT", CrLfLines({"ECHO OFF", "B:"}), ""},
      {"draft cut short", draft, CrLfLines({header, "SYSTEM B:\\SYS", "INDEX 1024 0"}), ""},
      {"draft cut in its first line", draft, "DOROZOV COMPL", ""},
      {"empty draft", draft, "", ""},
      {"journal without its end", journal, CrLfLines({header, "SYSTEM B:\\SYS"}), damaged},
      {"journal whose end does not match", journal, CrLfLines({header, "END 1 00000000"}), damaged},
      {"empty journal", journal, "", foreign},
      {"marker of another program", journal, CrLfLines({"A sort stopped"}), foreign},
  };
  const auto finished = FinishedWorkedExample();
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    WriteFileBytes(dir / c.file, c.bytes);
    const auto before = SnapshotTree(dir.path());
    const ProgramResult program = RunInStore(dir.path(), "Y");
    if (!c.refusal.empty()) {
      EXPECT_EQ(program.exit_code, 255) << c.name;
      EXPECT_NE(program.output.find(c.refusal + " in line"), std::string::npos) << c.name << "\n"
                                                                                << program.output;
      EXPECT_EQ(SnapshotTree(dir.path()), before) << c.name;
      continue;
    }
    EXPECT_EQ(program.exit_code, 0) << c.name << "\n" << program.output;
    EXPECT_EQ(program.output.find("An unfinished sort"), std::string::npos) << c.name;
    EXPECT_EQ(SnapshotTree(dir.path()), finished) << c.name;
  }
}

// A host interpreter that fails or does half: the run finishes the plan
// itself, and the store is the one an uninterrupted run leaves.
TEST(CompletionTest, AnInterpreterThatFailsOrDoesHalfIsFinishedAfter) {
  const auto finished = FinishedWorkedExample();
  struct Case {
    std::string name;
    std::string interpreter;
  };
  const Case cases[] = {
      {"fails at once", "exit 1"},
      {"cannot read the script", "exec /bin/sh \"$@\""},
      {"carries out the first area only",
       "cd AREA0 && rm -f 4.KPX 3.KPX && mv 7.KPX 3.KPX && exit 3"},
      {"dies by a signal in the middle", "cd AREA0 && rm -f 4.KPX 3.KPX && kill -9 $$"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    BuildStore(dir.path(), WorkedExampleStore());
    const std::string script = dir / "interpreter.sh";
    WriteFileBytes(script, "#!/bin/sh\ncd '" + dir.path() + "'\n" + c.interpreter + "\n");
    chmod(script.c_str(), 0755);
    const ProgramResult program = RunInStore(dir.path(), "Y", {"COMSPEC=" + script});
    EXPECT_EQ(program.exit_code, 0) << c.name << "\n" << program.output;
    auto after = SnapshotTree(dir.path());
    after.erase("interpreter.sh");
    EXPECT_EQ(after, finished) << c.name;
  }
}

// An interpreter that renames the wrong file, one of the same size and time
// as the right one: the inode tells them apart on a file system that keeps
// inodes, and the run refuses, naming the file, without replacing the index.
TEST(CompletionTest, AWrongFileUnderANewNameIsRefused) {
  TempDir dir;
  StoreSpec store = WorkedExampleStore();
  store.entries[0].content = "SEVEN\r\n";  // 1.KPX, as long as 7.KPX
  BuildStore(dir.path(), store);
  ASSERT_EQ(
      ::system(
          ("touch -r '" + (dir / "AREA0/7.KPX") + "' '" + (dir / "AREA0/1.KPX") + "'").c_str()),
      0);
  const std::string old_index = ReadFileBytes(dir / "SYS/FILES.DAT");
  const std::string script = dir / "interpreter.sh";
  // Area 0's plan is DEL 4.KPX, DEL 3.KPX, REN 7.KPX 3.KPX.
  WriteFileBytes(script,
                 "#!/bin/sh\ncd '" + dir.path() + "/AREA0' && mv 7.KPX 9.KPX && mv 1.KPX 3.KPX\n");
  chmod(script.c_str(), 0755);
  const ProgramResult program = RunInStore(dir.path(), "Y", {"COMSPEC=" + script});
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find(
                "Unfinished run: B:\\AREA0\\3.KPX is not the file the unfinished sort recorded"),
            std::string::npos)
      << program.output;
  EXPECT_NE(program.output.find("its size and time agree, but it is another file"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(ReadFileBytes(dir / "SYS/FILES.DAT"), old_index);
  EXPECT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
  // A rerun alone cannot help, and standard error says what would.
  EXPECT_EQ(program.errors.find("run dorozov again to finish it"), std::string::npos)
      << program.errors;
  EXPECT_NE(program.errors.find("it can be finished once B:\\AREA0\\3.KPX is the file"),
            std::string::npos)
      << program.errors;
}

// A journal whose END line holds, but with a step that FILES.DAT and
// FILES.TMP do not call for: a delete of a kept entry's file, before the
// script ran and after the old index was deleted. It is damaged, and no
// data file is touched.
TEST(CompletionTest, AJournalStepTheIndexesDoNotCallForIsRefused) {
  for (const bool old_index_deleted : {false, true}) {
    SCOPED_TRACE(old_index_deleted ? "old index deleted" : "before the script");
    TempDir dir, tools;
    BuildStore(dir.path(), WorkedExampleStore());
    RunInStore(dir.path(), "Y", {RecordingInterpreter(tools.path(), dir / "SYS", "kill -9 $PPID")});
    ASSERT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
    if (old_index_deleted) {
      // As the finish leaves it before the new index takes its name: area
      // 0's plan carried out, the old index gone.
      fs::remove(dir / "AREA0/4.KPX");
      fs::remove(dir / "AREA0/3.KPX");
      fs::rename(dir / "AREA0/7.KPX", dir / "AREA0/3.KPX");
      fs::remove(dir / "AREA1/3.KPX");
      fs::remove(dir / "AREA1/2.KPX");
      fs::rename(dir / "AREA1/6.KPX", dir / "AREA1/2.KPX");
      fs::remove(dir / "SYS/RENALL.BAT");
      fs::remove(dir / "SYS/FILES.DAT");
    }
    // "DEL 1.KPX" after area 0's PLACE line, the END line made to agree.
    std::string journal = ReadFileBytes(dir / "SYS/RENUMBER.RUN");
    const std::size_t place = journal.find("PLACE ", journal.find("AREA 0 "));
    ASSERT_NE(place, std::string::npos);
    journal.insert(journal.find("\r\n", place) + 2, "DEL 1.KPX\r\n");
    const std::size_t end = journal.rfind("END ");
    journal.resize(end);
    std::size_t lines = 0;
    for (char c : journal) lines += c == '\n' ? 1 : 0;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(0, journal));
    journal += "END " + std::to_string(lines) + " " + crc + "\r\n";
    WriteFileBytes(dir / "SYS/RENUMBER.RUN", journal);
    const auto before = SnapshotTree(dir.path());
    const ProgramResult program = RunInStore(dir.path(), "Y");
    EXPECT_EQ(program.exit_code, 255) << program.output;
    EXPECT_NE(program.output.find("is damaged: its steps are not the ones FILES.DAT and "
                                  "FILES.TMP call for"),
              std::string::npos)
        << program.output;
    EXPECT_EQ(SnapshotTree(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(dir / "AREA0/1.KPX"), "one\r\n");
  }
}

// A journal of other directories than CONFIG.DAT names now is refused,
// and standard error says what would let a next run finish it.
TEST(CompletionTest, AJournalOfOtherDirectoriesIsRefusedSayingWhatWouldHelp) {
  TempDir dir, tools;
  BuildStore(dir.path(), WorkedExampleStore());
  RunInStore(dir.path(), "Y", {RecordingInterpreter(tools.path(), dir / "SYS", "kill -9 $PPID")});
  ASSERT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
  std::string config = ReadFileBytes(dir / "CONFIG.DAT");
  const std::size_t at = config.find("C:\\AREA2");
  ASSERT_NE(at, std::string::npos);
  config.replace(at, 8, "C:\\AREA3");
  WriteFileBytes(dir / "CONFIG.DAT", config);
  fs::create_directory(dir / "AREA3");
  const auto before = SnapshotTree(dir.path());
  const ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("CONFIG.DAT names other directories than the unfinished sort"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(program.errors.find("run dorozov again"), std::string::npos) << program.errors;
  EXPECT_NE(program.errors.find("once CONFIG.DAT names the directories it was started with"),
            std::string::npos)
      << program.errors;
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

// A dropped entry's data file that cannot be deleted (immutable here) is
// left as a file no entry names, named on standard error, and the run
// finishes: only the delete that clears a rename's target is needed.
TEST(CompletionTest, ADroppedFileThatCannotBeDeletedIsLeftAndNamed) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  const std::string dead = dir / "AREA1/3.KPX";  // the dead entry's data
  if (::system(("chattr +i '" + dead + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(::system(("chattr -i '" + dead + "'").c_str()), 0);
  EXPECT_EQ(program.exit_code, 0) << program.output << program.errors;
  EXPECT_NE(program.errors.find("dorozov: could not delete B:\\AREA1\\3.KPX"), std::string::npos)
      << program.errors;
  EXPECT_TRUE(fs::exists(dead));
  EXPECT_EQ(ReadFileBytes(dir / "AREA1/2.KPX"), "six\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "seven\r\n");
  EXPECT_FALSE(fs::exists(dir / "SYS/FILES.TMP"));
  EXPECT_FALSE(fs::exists(dir / "SYS/RENUMBER.RUN"));
  EXPECT_EQ(fs::file_size(dir / "SYS/FILES.DAT"), 4u * 256u);
}

// A dead entry's file under the name a later rename gives its file: its
// delete clears that name, so a file that cannot be deleted stops the run
// with the rename's data kept, and nothing claims it was left as an orphan.
TEST(CompletionTest, AFileInTheWayOfALaterRenameIsNotLeftAsAnOrphan) {
  TempDir dir;
  StoreSpec store;
  store.entries = {{.entry_number = "   1", .content = "one\r\n"},
                   {.entry_number = "   2", .status = "0", .content = "two\r\n"},
                   {.entry_number = "   3", .content = "three\r\n"}};
  BuildStore(dir.path(), store);
  const std::string dead = dir / "AREA0/2.KPX";  // area 0: DEL 2, DEL 2, REN 3 2
  if (::system(("chattr +i '" + dead + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(::system(("chattr -i '" + dead + "'").c_str()), 0);
  EXPECT_EQ(program.exit_code, 255) << program.output << program.errors;
  EXPECT_EQ(program.errors.find("could not delete"), std::string::npos) << program.errors;
  EXPECT_EQ(ReadFileBytes(dir / "AREA0/3.KPX"), "three\r\n");
  EXPECT_TRUE(fs::exists(dir / "SYS/RENUMBER.RUN"));
}

// A host program that carries out the script holds the store's lock with the
// run: a run killed meanwhile does not let the next one start while the
// program still renames files.
TEST(CompletionTest, TheInterpreterProgramHoldsTheLockWhenTheRunIsKilled) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  const std::string script = dir / "interpreter.sh";
  WriteFileBytes(script, "#!/bin/sh\nkill -9 $PPID\nsleep 2\ncd '" + dir.path() +
                             "/AREA0' && rm -f 4.KPX 3.KPX && mv 7.KPX 3.KPX\n");
  chmod(script.c_str(), 0755);
  const ProgramResult killed = RunInStore(dir.path(), "Y", {"COMSPEC=" + script});
  ASSERT_NE(killed.exit_code, 0);
  const auto during = SnapshotTree(dir.path());
  const ProgramResult refused = RunInStore(dir.path(), "Y");
  EXPECT_EQ(refused.exit_code, 255) << refused.output;
  EXPECT_NE(refused.output.find("Permission denied in line"), std::string::npos) << refused.output;
  // The program ends its lines, and then the next run finishes the sort.
  for (int i = 0; i < 100 && !fs::exists(dir / "AREA0/3.KPX"); ++i) ::usleep(50'000);
  ::sleep(1);
  const ProgramResult finished = RunInStore(dir.path(), "Y");
  EXPECT_EQ(finished.exit_code, 0) << finished.output;
  auto after = SnapshotTree(dir.path());
  after.erase("interpreter.sh");
  EXPECT_EQ(after, FinishedWorkedExample());
}

// A journal whose lines and checksum hold together but that names anything
// but data files in its steps is no plan of this program's: it is refused
// and nothing outside the areas is touched.
TEST(CompletionTest, AJournalNamingOtherFilesIsRefused) {
  TempDir dir;
  BuildStore(dir.path(), WorkedExampleStore());
  WriteFileBytes(dir / "victim.txt", "keep\n");
  std::string body =
      CrLfLines({"DOROZOV COMPLETION JOURNAL 1", "SYSTEM B:\\SYS", "INDEX 1024 00000000",
                 "AREA 0 B:\\AREA0", "DEL ..\\victim.txt", "AREA 1 B:\\AREA1", "AREA 2 C:\\AREA2"});
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(0, body));
  WriteFileBytes(dir / "SYS/RENUMBER.RUN", body + CrLfLines({"END 7 " + std::string(crc)}));
  const auto before = SnapshotTree(dir.path());
  const ProgramResult program = RunInStore(dir.path(), "Y");
  EXPECT_EQ(program.exit_code, 255);
  EXPECT_NE(program.output.find("Unfinished run: RENUMBER.RUN in B:\\SYS is damaged"),
            std::string::npos)
      << program.output;
  EXPECT_EQ(SnapshotTree(dir.path()), before);
}

}  // namespace
}  // namespace dorozov::testing
