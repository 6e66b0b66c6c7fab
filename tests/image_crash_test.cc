// The crash model on a disk image: a whole run in this process writes to an
// image in memory that logs every write and sync, and the Env call that made
// each write. A crash may leave any prefix of those writes on the disk; and,
// as the FAT volume test models a FAT volume, each directory change since the
// last sync may have reached the disk whole or not at all, on its own, bytes
// kept, where that gives no name twice. Each
// state sampled is checked as the image a
// power loss leaves: fsck.fat -n passes it or repairs it with no data lost,
// every kept entry's data is there exactly once, and the next run (the real
// program on the image file) leaves exactly the store an uninterrupted run
// leaves, on a volume fsck.fat passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "driver/program.h"
#include "files/host_file_services.h"
#include "image/image_test_tools.h"
#include "image/shared_image.h"
#include "interpreter/host_command_interpreter.h"
#include "run/run_state.h"
#include "testing/fault_judge.h"
#include "testing/fixtures.h"
#include "testing/image_store_kit.h"
#include "testing/image_write_log.h"
#include "testing/run_fixture.h"

namespace dorozov::testing {
namespace {

using Bytes = std::vector<unsigned char>;

// How many crash states are checked: the full sweep of some thousand
// writes would take many minutes, so prefixes are sampled (every sync
// point and its neighbours, then evenly) and reordered states drawn at
// evenly spaced points, all by fixed rules.
constexpr std::size_t kPrefixSamples = 40;
constexpr std::size_t kReorderedSamples = 24;

// One whole run in this process on volume 1 of the image `store` (drive C),
// CONFIG.DAT in `work`, answered Y. Its exit code; the screen in `output`.
int RunInProcess(std::unique_ptr<image::ImageStore> store, std::shared_ptr<ImageWriteLog> log,
                 const std::string& work, std::string* output) {
  std::shared_ptr<image::SharedImage> shared;
  std::shared_ptr<Env> env;
  image::ImageStatus status = image::SharedImage::Open(std::move(store), 1, &shared);
  if (status.ok()) status = shared->EnvOf(1, &env);
  if (!status.ok()) {
    *output = status.message();
    return -1;
  }
  HostFileSettings settings;
  settings.working_directory = work;
  settings.drive_envs['C'] =
      HostFileSettings::DriveEnv{std::make_shared<OperationMarkingEnv>(env, log), "/"};
  HostFileServices files(settings);
  RunScreen screen("Y\n");
  HostCommandInterpreter interpreter(files, screen.console());
  RunState run(files, screen.console(), interpreter, {});
  const int exit_code = RunProgram(run);
  *output = screen.Output();
  return exit_code;
}

// `tree` without the files fsck.fat -a salvages lost clusters into
// (FSCKnnnn.REC in the root), which hold no file of the store; counted in
// `salvaged`.
TreeFiles WithoutSalvage(const TreeFiles& tree, int& salvaged) {
  TreeFiles kept;
  for (const auto& [path, bytes] : tree) {
    if (path.size() == 12 && path.starts_with("FSCK") && path.ends_with(".REC")) {
      ++salvaged;
      continue;
    }
    kept[path] = bytes;
  }
  return kept;
}

// The write counts at which crash states are taken: each sync point and
// the writes either side of it, then evenly spaced counts, `most` in all.
std::vector<std::size_t> PrefixPoints(const ImageWriteLog& log, std::size_t most) {
  std::set<std::size_t> points = {0, log.writes.size()};
  for (std::size_t k = 0; k < log.writes.size(); ++k) {
    const std::size_t synced = log.writes[k].synced_before;
    if (k > 0 && synced != log.writes[k - 1].synced_before) {
      for (std::size_t near : {synced - 1, synced, synced + 1})
        if (near <= log.writes.size()) points.insert(near);
    }
  }
  std::vector<std::size_t> chosen(points.begin(), points.end());
  if (chosen.size() > most / 2) {
    std::vector<std::size_t> thinned;
    for (std::size_t k = 0; k < most / 2; ++k)
      thinned.push_back(chosen[k * chosen.size() / (most / 2)]);
    chosen = thinned;
  }
  for (std::size_t k = 1; chosen.size() < most && k <= most; ++k)
    chosen.push_back(k * log.writes.size() / (most + 1));
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

// A logged run on a 150-entry store in the first partition of a hard disk
// behind an .hdi header, and the checks of each crash state.
class ImageCrashTest : public ::testing::Test {
 protected:
  struct State {
    std::string where;
    Bytes image;
  };

  void SetUp() override {
    DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted");
    tree_ = NamedStoreTree(NamedStore{.shares = {.entries = 150, .seed = 17}});
    model_ = StoreModel::FromTree(tree_);
    std::string why_not;
    ASSERT_TRUE(MakeImage(ImageShape::kHdiHardDisk, work_ / "disk.hdi", &built_, &why_not))
        << why_not;
    ASSERT_EQ(PutTreeInImage(built_.Setting(), tree_), "");
    WriteFileBytes(work_ / "CONFIG.DAT", tree_.at("CONFIG.DAT"));
    std::string output;
    const int exit_code =
        RunInProcess(std::make_unique<LoggedImageStore>(
                         "disk.hdi", image::testing::ReadBytes(built_.path), log_),
                     log_, work_.path(), &output);
    ASSERT_EQ(exit_code, 0) << output;
    ASSERT_GT(log_->writes.size(), 100u);
    // The run syncs the image where the host layer syncs: the new index,
    // the journal and the changed directories at least.
    EXPECT_GE(log_->syncs, 5u);
    EXPECT_EQ(log_->synced, log_->writes.size()) << "the run ended with writes unsynced";
  }

  // Checks each state: fsck.fat -n passes it, or fsck.fat -a repairs it;
  // no kept entry's data is lost (and, where `in_order`, the store is in a
  // stage a stop may leave); the next run, the real program on the image
  // file, leaves exactly the finished store on a volume fsck.fat passes.
  void CheckStates(const std::vector<State>& states, bool in_order, const char* label) {
    int repaired = 0, resumed = 0, salvaged = 0, left_out = 0;
    BuiltImage crashed = built_;
    crashed.path = work_ / "crashed.hdi";
    for (const State& state : states) {
      SCOPED_TRACE(state.where);
      image::testing::WriteBytes(crashed.path, state.image);
      // A state with a name twice in a directory (a rename kept while the
      // removal of the name it takes was lost): the FAT volume test leaves
      // such states out as well; they are counted.
      TreeFiles probe;
      if (!in_order &&
          ReadTreeFromImage(crashed.Setting(), &probe).find(" stands twice") != std::string::npos) {
        ++left_out;
        continue;
      }
      std::string fsck;
      if (FsckVolume(crashed, 1, false, work_.path(), &fsck) != 0) {
        ++repaired;
        FsckVolume(crashed, 1, true, work_.path(), &fsck);
        ASSERT_EQ(FsckVolume(crashed, 1, false, work_.path(), &fsck), 0)
            << "fsck.fat could not repair the volume: " << fsck;
      }
      TreeFiles read;
      ASSERT_EQ(ReadTreeFromImage(crashed.Setting(), &read), "");
      const TreeFiles after = WithoutSalvage(read, salvaged);
      std::vector<std::string> problems = LostData(model_, after);
      std::string why;
      if (in_order && !StageOf(model_, after, &why)) problems.push_back("no allowed stage: " + why);

      const ProgramResult next =
          RunInStore(work_.path(), "Y", {"DOROZOV_DRIVE_C=" + crashed.Setting()});
      if (next.exit_code != 0)
        problems.push_back("next run: exit " + std::to_string(next.exit_code));
      if (next.output.find("An unfinished sort was found") != std::string::npos) ++resumed;
      TreeFiles finished;
      ASSERT_EQ(ReadTreeFromImage(crashed.Setting(), &finished), "");
      int salvaged_again = 0;
      for (const std::string& problem :
           FinishedStoreProblems(model_, WithoutSalvage(finished, salvaged_again)))
        problems.push_back("next run: " + problem);
      if (FsckVolume(crashed, 1, false, work_.path(), &fsck) != 0)
        problems.push_back("fsck.fat after the next run: " + fsck);
      EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n"
                                    << next.output << next.errors;
    }
    std::printf(
        "image crash model, %s: %zu writes by %llu Env calls and %zu syncs logged; %zu crash "
        "states made, %d left out for a name twice, %d repaired by fsck.fat (%d files of lost "
        "clusters salvaged), %d resumed by the next run\n",
        label, log_->writes.size(), static_cast<unsigned long long>(log_->operation), log_->syncs,
        states.size(), left_out, repaired, salvaged, resumed);
  }

  TreeFiles tree_;
  StoreModel model_;
  TempDir work_;
  BuiltImage built_;
  std::shared_ptr<ImageWriteLog> log_ = std::make_shared<ImageWriteLog>();
};

TEST_F(ImageCrashTest, EveryPrefixOfTheWritesIsRepairedWithoutLossAndFinishedByTheNextRun) {
  std::vector<State> states;
  for (std::size_t count : PrefixPoints(*log_, kPrefixSamples))
    states.push_back({"after " + std::to_string(count) + " writes", log_->Prefix(count)});
  CheckStates(states, true, "prefixes");
}

// With the image's pages reaching the disk in any order since the last
// sync: a FAT sector is written whole, so a later change's FAT write could
// carry the clusters an earlier, lost delete freed, leaving its entry on
// free clusters or on another file's. The volume keeps a removed file's
// clusters taken until its entry's removal is synced.
TEST_F(ImageCrashTest, DroppedDirectoryChangesAreRepairedWithoutLoss) {
  std::vector<State> states;
  for (std::size_t k = 1; k <= kReorderedSamples; ++k) {
    const std::size_t count = k * log_->writes.size() / (kReorderedSamples + 1);
    states.push_back({"after " + std::to_string(count) +
                          " writes, directory changes since the last sync dropped (seed " +
                          std::to_string(k) + ")",
                      log_->Reordered(count, static_cast<unsigned>(k))});
  }
  CheckStates(states, false, "dropped directory changes");
}

}  // namespace
}  // namespace dorozov::testing
