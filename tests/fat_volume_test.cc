// Whole runs on a FAT16 volume mounted through FUSE, where a rename cannot
// be told not to replace and files cannot be linked: the result must be
// the one the same store gets on the host's own file system, also when a
// run is stopped in its master script and the volume is mounted anew.
#include "testing/fat_volume.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testing/fixtures.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

// Small enough for a volume served by a user-space process.
GeneratedStore FatStore(bool lower_case_names) {
  return {.entries = 150,
          .dead = 0.10,
          .missing = 0.05,
          .renumbered = 0.50,
          .lower_case_names = lower_case_names,
          .seed = 11};
}

// What an uninterrupted run answered Y makes of the store on /tmp, with
// paths upper-cased.
Tree FinishedOnHost(const GeneratedStore& shares) {
  TempDir dir;
  BuildStore(dir.path(), GenerateStore(shares));
  ProgramResult run = RunInStore(dir.path(), "Y");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return UpperCasePaths(SnapshotTree(dir.path()));
}

// A store written below `root` on the volume, ready to run in.
std::string StoreOnVolume(const FatVolume& volume, const std::string& name,
                          const GeneratedStore& shares) {
  TempDir built;
  BuildStore(built.path(), GenerateStore(shares));
  std::string store = volume.mount_point() + "/" + name;
  CopyTreePlainly(built.path(), store);
  return store;
}

class FatVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    volume_ = FatVolume::Create(24, &why_not);
    if (!volume_) GTEST_SKIP() << "no FAT volume: " << why_not;
  }
  std::unique_ptr<FatVolume> volume_;
};

TEST_F(FatVolumeTest, WholeRunMatchesTheSameRunOnTheHost) {
  for (bool lower_case_names : {false, true}) {
    const std::string label = lower_case_names ? "lower-case data names" : "upper-case data names";
    const GeneratedStore shares = FatStore(lower_case_names);
    const std::string store = StoreOnVolume(*volume_, lower_case_names ? "lower" : "upper", shares);
    ProgramResult run = RunInStore(store, "Y");
    EXPECT_EQ(run.exit_code, 0) << label << "\n" << run.output;
    EXPECT_EQ(TreeDifferences(FinishedOnHost(shares), UpperCasePaths(SnapshotTree(store))), "")
        << label << "\n"
        << run.output;
  }
}

// Uninterrupted runs, each started at once on a store just copied in, and
// each while another program lists the area directories over and over: the
// volume's names are cached in the kernel for a while, also under spellings
// the volume no longer holds, and every run must still end normally with the
// store the host makes of it.
TEST_F(FatVolumeTest, UninterruptedRunsEndNormallyBesideFreshCopiesAndAReader) {
  constexpr int kRuns = 20;
  for (bool reader : {false, true}) {
    // Data files spelled otherwise than the script names them.
    const GeneratedStore shares = FatStore(true);
    const Tree finished = FinishedOnHost(shares);
    for (int r = 0; r < kRuns; ++r) {
      const std::string label =
          std::string(reader ? "beside a reader" : "just copied") + ", run " + std::to_string(r);
      const std::string store =
          StoreOnVolume(*volume_, (reader ? "read" : "copy") + std::to_string(r), shares);
      std::atomic<bool> stop = false;
      std::thread listing;
      if (reader) {
        listing = std::thread([&store, &stop] {
          while (!stop.load()) {
            for (const char* area : {"AREA0", "AREA1", "AREA2"}) {
              std::error_code error;
              for (const fs::directory_entry& entry :
                   fs::directory_iterator(store + "/" + area, error)) {
                struct stat info;
                ::lstat(entry.path().c_str(), &info);
              }
            }
          }
        });
      }
      const ProgramResult run = RunInStore(store, "Y");
      stop = true;
      if (listing.joinable()) listing.join();
      EXPECT_EQ(run.exit_code, 0) << label << "\n" << run.output << run.errors;
      EXPECT_EQ(TreeDifferences(finished, UpperCasePaths(SnapshotTree(store))), "") << label;
      fs::remove_all(store);
    }
  }
}

// Kills at points spread over the span in which the journal exists, one
// store each; then the volume is mounted anew before the next runs.
TEST_F(FatVolumeTest, RunKilledInItsScriptIsFinishedAfterARemount) {
  const GeneratedStore shares = FatStore(false);
  const Tree finished = FinishedOnHost(shares);

  // The span of the journal, from an uninterrupted run on the volume.
  const std::string timed = StoreOnVolume(*volume_, "timed", shares);
  Clock::duration journal_first{}, journal_last{};
  {
    SpawnedProgram program({.directory = timed, .input = "Y\n"});
    bool seen = false;
    while (!program.Poll()) {
      if (fs::exists(timed + "/SYS/RENUMBER.RUN")) {
        Clock::duration at = Clock::now() - program.started();
        if (!seen) journal_first = at;
        journal_last = at;
        seen = true;
      }
    }
    ASSERT_TRUE(seen) << "the journal was never seen";
  }

  constexpr int kKills = 6;
  std::vector<std::string> stores;
  for (int k = 0; k < kKills; ++k) {
    const std::string store = StoreOnVolume(*volume_, "kill" + std::to_string(k), shares);
    SpawnedProgram program({.directory = store, .input = "Y\n"});
    // Timed from the journal's appearance, so that a slow start under load
    // does not move the kill out of the script; spread over the first half
    // of the span a quieter run showed, so that a run sped up by a lighter
    // load still meets them.
    while (!fs::exists(store + "/SYS/RENUMBER.RUN") && !program.Poll()) {
    }
    std::this_thread::sleep_for((journal_last - journal_first) * (2 * k + 1) / (4 * kKills));
    program.Kill(SIGKILL);
    stores.push_back(store);
  }
  std::string why_not;
  ASSERT_TRUE(volume_->Remount(&why_not)) << why_not;

  int resumed = 0;
  for (const std::string& store : stores) {
    ProgramResult next = RunInStore(store, "Y");
    EXPECT_EQ(next.exit_code, 0) << store << "\n" << next.output;
    if (next.output.find("An unfinished sort was found") != std::string::npos) ++resumed;
    EXPECT_EQ(TreeDifferences(finished, UpperCasePaths(SnapshotTree(store))), "") << store << "\n"
                                                                                  << next.output;
  }
  std::printf("kills on the volume: %d, finished by the next run after a remount: %d\n", kKills,
              resumed);
  EXPECT_GE(resumed, kKills / 2) << "too few kills landed while the master script ran";
}

// FAT keeps no inode numbers: a host program that renames the wrong file,
// one of the same size and time, is told by the bytes the journal recorded,
// and the run refuses instead of taking it for done.
TEST_F(FatVolumeTest, AWrongFileOfTheSameSizeAndTimeIsRefused) {
  StoreSpec spec = WorkedExampleStore();
  spec.entries[0].content = "SEVEN\r\n";  // 1.KPX, as long as 7.KPX
  TempDir built;
  BuildStore(built.path(), spec);
  const std::string store = volume_->mount_point() + "/wrong";
  CopyTreePlainly(built.path(), store);
  ASSERT_EQ(::system(("touch -r '" + store + "/AREA0/7.KPX' '" + store + "/AREA0/1.KPX'").c_str()),
            0);
  const std::string old_index = ReadFileBytes(store + "/SYS/FILES.DAT");
  TempDir outside;
  const std::string script = outside / "interpreter.sh";
  WriteFileBytes(script,
                 "#!/bin/sh\ncd '" + store + "/AREA0' && mv 7.KPX 9.KPX && mv 1.KPX 3.KPX\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const ProgramResult run = RunInStore(store, "Y", {"COMSPEC=" + script});
  EXPECT_EQ(run.exit_code, 255) << run.output;
  EXPECT_NE(run.output.find("is not the file the unfinished sort recorded"), std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(store + "/SYS/FILES.DAT"), old_index);
}

}  // namespace
}  // namespace dorozov::testing
