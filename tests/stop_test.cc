// Stops of the built program at any instant: SIGKILL anywhere in a run, a
// standard output whose reader goes away, a file size limit. Whatever the
// stop, the next run answered Y leaves the store as an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/vfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/file_system_traits.h"
#include "testing/fixtures.h"
#include "testing/spawned_program.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

constexpr std::string_view kUnfinishedFound = "An unfinished sort was found";

// A store of 2,000 entries in three areas, and what an uninterrupted run
// leaves of it, with the times of that run: its length and the span during
// which its journal existed.
struct Reference {
  TempDir pristine;
  Tree finished;
  Clock::duration run_length{};
  Clock::duration journal_first{};
  Clock::duration journal_last{};
};

void CopyStore(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

// Runs the program answered Y in `dir` to its end, noting when the journal
// was first and last seen.
void TimedRun(const std::string& dir, Reference& reference) {
  const fs::path journal = fs::path(dir) / "SYS" / "RENUMBER.RUN";
  SpawnedProgram program({.directory = dir, .input = "Y\n"});
  bool seen = false;
  while (!program.Poll()) {
    if (fs::exists(journal)) {
      Clock::duration at = Clock::now() - program.started();
      if (!seen) reference.journal_first = at;
      reference.journal_last = at;
      seen = true;
    }
  }
  reference.run_length = Clock::now() - program.started();
  ProgramEnd end = program.Wait();
  if (!end.exited || end.exit_code != 0) throw std::runtime_error("uninterrupted run failed");
}

// The store `shares` describe, and what an uninterrupted run leaves of it.
std::unique_ptr<Reference> MakeReference(const GeneratedStore& shares) {
  auto made = std::make_unique<Reference>();
  BuildStore(made->pristine.path(), GenerateStore(shares));
  TempDir first;
  CopyStore(made->pristine.path(), first / "store");
  ProgramResult run = RunInStore(first / "store", "Y");
  if (run.exit_code != 0) throw std::runtime_error("uninterrupted run failed:\n" + run.output);
  made->finished = SnapshotTree(first / "store");
  return made;
}

// About 10 % dead, 5 % missing, half renumbered, timed on a second copy
// with the files warm.
const Reference& SharedReference() {
  static std::unique_ptr<Reference> reference = [] {
    auto made = MakeReference(
        {.entries = 2000, .dead = 0.10, .missing = 0.05, .renumbered = 0.50, .seed = 7});
    TempDir second;
    CopyStore(made->pristine.path(), second / "store");
    TimedRun(second / "store", *made);
    return made;
  }();
  return *reference;
}

// The next run after a stop: answered Y, it must leave the finished store.
// Returns its output.
std::string FinishAndCompare(const std::string& dir, const Reference& reference,
                             const std::string& label) {
  ProgramResult next = RunInStore(dir, "Y");
  EXPECT_EQ(next.exit_code, 0) << label << "\n" << next.output;
  std::string differences = TreeDifferences(reference.finished, SnapshotTree(dir));
  EXPECT_EQ(differences, "") << label << ": the next run left another store\n" << next.output;
  return next.output;
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// SIGKILL at delays spread over a whole run, and as many again spread over
// the span in which the journal exists (the master script's renames). With
// `remove_journal`, the journal and its draft are removed after each kill,
// as a user who takes them for a lock would: the next run then finishes
// from the traces alone.
void KillSweep(bool remove_journal) {
  const Reference& reference = SharedReference();
  constexpr int kSpread = 20;
  const Clock::duration window = reference.journal_last - reference.journal_first;
  std::printf("uninterrupted run %.1f ms, journal seen from %.1f to %.1f ms\n",
              Milliseconds(reference.run_length), Milliseconds(reference.journal_first),
              Milliseconds(reference.journal_last));

  const Tree pristine = SnapshotTree(reference.pristine.path());
  int kills = 0, before_journal = 0, with_journal = 0, after_end = 0, two_areas_midway = 0;
  // One kill, `delay` after the start, or after the journal's appearance in
  // the run itself, so that a start slowed by load does not move it out of
  // the script.
  const auto kill_at = [&](Clock::duration delay, bool after_journal) {
    ++kills;
    TempDir dir;
    const std::string store = dir / "store";
    CopyStore(reference.pristine.path(), store);
    SpawnedProgram program({.directory = store, .input = "Y\n"});
    if (!after_journal) {
      std::this_thread::sleep_until(program.started() + delay);
    } else {
      while (!fs::exists(store + "/SYS/RENUMBER.RUN") && !program.Poll()) {
      }
      std::this_thread::sleep_for(delay);
    }
    ProgramEnd end = program.Kill(SIGKILL);
    if (remove_journal) {
      fs::remove(store + "/SYS/RENUMBER.RUN");
      fs::remove(store + "/SYS/RENUMBER.TMP");
    }
    const std::string label =
        "kill " + std::to_string(kills) + " at " + std::to_string(Milliseconds(delay)) +
        (after_journal ? " ms after the journal (" : " ms (") + Describe(end) + ")";
    if (end.exited) {
      EXPECT_EQ(end.exit_code, 0) << label;
      ++after_end;
    }
    // The areas' scripts run side by side: a kill may find several midway.
    if (AreasMidway(SnapshotTree(store), pristine, reference.finished) >= 2) ++two_areas_midway;
    std::string output = FinishAndCompare(store, reference, label);
    if (end.exited) return;
    if (output.find(kUnfinishedFound) != std::string::npos)
      ++with_journal;
    else
      ++before_journal;
  };
  // Spread over a whole run, and as many again over the first half of the
  // span in which the journal existed on a quiet machine, so that a run sped
  // up or slowed down by load still has them land in it.
  for (int i = 0; i < kSpread; ++i)
    kill_at(reference.run_length * (2 * i + 1) * 11 / (20 * kSpread), false);
  for (int i = 0; i < kSpread; ++i) kill_at(window * (2 * i + 1) / (4 * kSpread), true);
  // A machine whose load has fallen since the span was timed runs the script
  // in less: the kills after the journal are tried once more, over an
  // eighth of the span.
  if (with_journal < kSpread / 2) {
    for (int i = 0; i < kSpread; ++i) kill_at(window * (2 * i + 1) / (16 * kSpread), true);
  }
  std::printf(
      "kills: %d; before the journal: %d, while the journal existed: %d (%d with two areas "
      "midway), after the end: %d; the next run left the finished store every time: %s\n",
      kills, before_journal, with_journal, two_areas_midway, after_end,
      ::testing::Test::HasFailure() ? "no" : "yes");
  EXPECT_GE(with_journal, kSpread / 2) << "too few kills landed while the master script ran";
  // Areas go side by side only on file systems of the host's own kind.
  struct statfs info;
  const std::string where = reference.pristine.path();
  if (::statfs(where.c_str(), &info) == 0 &&
      HostFileSystemTraits(static_cast<long>(info.f_type), true).host_kind) {
    EXPECT_GT(two_areas_midway, 0) << "no kill landed while areas ran side by side";
  }
}

TEST(StopTest, KillAtAnyInstantThenNextRunFinishes) { KillSweep(false); }

TEST(StopTest, KillAtAnyInstantWithTheJournalRemovedThenNextRunFinishes) { KillSweep(true); }

// Standard output's reader reads the banner line and goes away before the
// question is answered: every later line meets a closed pipe.
TEST(StopTest, ClosedOutputPipeDoesNotKillTheRun) {
  const Reference& reference = SharedReference();
  TempDir dir;
  const std::string store = dir / "store";
  CopyStore(reference.pristine.path(), store);
  SpawnedProgram program({.directory = store, .keep_input_open = true, .output_pipe = true});
  EXPECT_NE(program.ReadOutputLine(), "");
  program.CloseOutput();
  program.WriteInputAndClose("Y\n");
  ProgramEnd end = program.WaitOrKill(std::chrono::seconds(30));
  EXPECT_FALSE(!end.exited && end.signal == SIGPIPE) << "the run died of SIGPIPE";
  EXPECT_TRUE(end.exited) << Describe(end);
  std::printf("run with its output closed: %s\n", Describe(end).c_str());
  if (TreeDifferences(reference.finished, SnapshotTree(store)).empty()) return;
  FinishAndCompare(store, reference, "after a run with its output closed");
}

// A file size limit below what the run must write: the run reports a full
// disk instead of dying of SIGXFSZ, and the next run without the limit
// finishes the store. The new index is the largest file the run writes
// unless nearly every entry is dead: then the journal's deletes are.
TEST(StopTest, FileSizeLimitEndsWithDiskFullThenNextRunFinishes) {
  enum class Below { kEveryFile, kNewIndex, kJournal };
  struct Case {
    std::string name;
    GeneratedStore shares;
    Below below;
  };
  const GeneratedStore usual{.entries = 2000, .seed = 3};
  const GeneratedStore mostly_dead{
      .entries = 2000, .dead = 0.97, .missing = 0.0, .renumbered = 1.0, .seed = 3};
  const Case cases[] = {
      {"below every file", usual, Below::kEveryFile},
      {"just below the new index", usual, Below::kNewIndex},
      {"below the journal, the largest file", mostly_dead, Below::kJournal},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Reference> reference = MakeReference(c.shares);
    // The sizes of what the run writes, from a run whose interpreter cannot
    // start: that leaves the new index and the journal.
    TempDir probe;
    CopyStore(reference->pristine.path(), probe / "store");
    RunInStore(probe / "store", "Y", {"COMSPEC=" + (probe / "no-such-interpreter")});
    const auto index_size = static_cast<long long>(fs::file_size(probe / "store/SYS/FILES.TMP"));
    const auto journal_size =
        static_cast<long long>(fs::file_size(probe / "store/SYS/RENUMBER.RUN"));
    const auto master_size = static_cast<long long>(fs::file_size(probe / "store/SYS/RENALL.BAT"));
    // The journal holds each renamed file's inode number, whose digits
    // differ from one copy of the store to the next: the limit stays that
    // far below it.
    constexpr long long kInodeDigitsSlack = 512;
    long long limit = c.below == Below::kEveryFile  ? 512
                      : c.below == Below::kNewIndex ? index_size - 1
                                                    : journal_size - kInodeDigitsSlack;
    if (c.below == Below::kJournal) {
      ASSERT_GT(limit, std::max(index_size, master_size))
          << c.name << ": the store does not fit the case";
    }

    TempDir dir;
    const std::string store = dir / "store";
    CopyStore(reference->pristine.path(), store);
    SpawnedProgram program(
        {.directory = store, .input = "Y\n", .output_pipe = true, .file_size_limit = limit});
    std::string output;
    for (std::string line = program.ReadOutputLine(); !line.empty();
         line = program.ReadOutputLine())
      output += line;
    ProgramEnd end = program.WaitOrKill(std::chrono::seconds(30));
    std::printf("limit %lld bytes (%s; new index %lld, journal %lld): %s\n", limit, c.name.c_str(),
                index_size, journal_size, Describe(end).c_str());
    EXPECT_FALSE(!end.exited && end.signal == SIGXFSZ) << c.name << ": died of SIGXFSZ";
    EXPECT_TRUE(end.exited && end.exit_code == 255) << c.name << ": " << Describe(end);
    EXPECT_NE(output.find("Disk full in line"), std::string::npos) << c.name << "\n" << output;
    FinishAndCompare(store, *reference, c.name);
  }
}

}  // namespace
}  // namespace dorozov::testing
