// Whole runs of the program on a store inside a disk image, its drive set to
// the image: the store must end, file by file, as the same store ends in a
// host directory, the volume must pass fsck.fat and read back through mtools,
// the image outside the volume must keep every byte, and the dry run and
// the check must change no byte of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>

#include "image/image_drive.h"
#include "image/image_test_tools.h"
#include "testing/fixtures.h"
#include "testing/image_store_kit.h"
#include "testing/program_runner.h"
#include "testing/tree_differences.h"

namespace dorozov::testing {
namespace {

using Bytes = std::vector<unsigned char>;

// 表 and ソフト end characters in 5Ch; 漢字 does not.
const std::string kTable = "\x95\x5C";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";
const std::string kKanji = "\x8A\xBF\x8E\x9A";

NamedStore Store(int entries, bool lower_case_names, bool backslash_names, bool kanji_names) {
  NamedStore store{.shares = {.entries = entries,
                              .dead = 0.10,
                              .missing = 0.05,
                              .renumbered = 0.50,
                              .lower_case_names = lower_case_names,
                              .seed = static_cast<std::uint32_t>(entries)}};
  if (kanji_names) {
    store.system_dir = kKanji;
    store.area_dirs[1] = "DATA\\" + kKanji;
  }
  if (backslash_names) {
    store.system_dir = kTable;
    store.area_dirs[0] = kSoft;
    store.area_dirs[2] = "X\\" + kTable;
  }
  return store;
}

// What the same store becomes in a host directory, answered Y, with its
// paths upper-cased as the volume keeps them.
TreeFiles FinishedOnHost(const TreeFiles& tree) {
  TempDir dir;
  PutTreeOnHost(dir.path(), tree);
  const ProgramResult run = RunInStore(dir.path(), "Y");
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  return UpperCasePaths(SnapshotTree(dir.path()));
}

// The run's working directory, with a copy of CONFIG.DAT (the image holds
// one too, in the volume's root, where a run on drive C: reads it); drive C:
// is the image.
struct ImageRun {
  TempDir work;
  BuiltImage image;
  int volume = 1;
  std::vector<std::string> Environment() const {
    return {"DOROZOV_DRIVE_C=" + image.Setting(volume)};
  }
};

// Builds the image, puts `tree` into volume `volume` and CONFIG.DAT beside
// the run.
void Prepare(ImageRun& run, ImageShape shape, int volume, const TreeFiles& tree,
             std::uint32_t sector_size = 512) {
  std::string why_not;
  ASSERT_TRUE(MakeImage(shape, run.work / "disk.img", &run.image, &why_not, sector_size))
      << why_not;
  run.volume = volume;
  ASSERT_EQ(PutTreeInImage(run.image.Setting(volume), tree), "");
  WriteFileBytes(run.work / "CONFIG.DAT", tree.at("CONFIG.DAT"));
}

// The image with the bytes of volume `volume` cut out: what no run may touch.
Bytes OutsideTheVolume(const BuiltImage& image, int volume) {
  Bytes bytes = image::testing::ReadBytes(image.path);
  const BuiltImage::Volume& where = image.volumes.at(static_cast<std::size_t>(volume - 1));
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(where.file_offset),
              bytes.begin() + static_cast<std::ptrdiff_t>(where.file_offset + where.bytes));
  return bytes;
}

struct RunCase {
  const char* label;
  ImageShape shape;
  int volume;
  NamedStore store;
  std::uint32_t sector_size = 512;
};

void ExpectRunMatchesHost(const RunCase& c) {
  SCOPED_TRACE(c.label);
  const TreeFiles tree = NamedStoreTree(c.store);
  const TreeFiles expected = FinishedOnHost(tree);
  ImageRun run;
  Prepare(run, c.shape, c.volume, tree, c.shape == ImageShape::kRawHardDisk ? c.sector_size : 512);
  if (::testing::Test::HasFatalFailure()) return;
  {
    image::ImageDrive drive;
    ASSERT_TRUE(
        image::OpenImageDrive(image::ParseImageSpec(run.image.Setting(c.volume)), false, &drive)
            .ok());
    EXPECT_EQ(drive.volume->layout().bytes_per_sector,
              c.shape == ImageShape::kFloppy2hd ? 1024u : c.sector_size);
  }
  const Bytes outside = OutsideTheVolume(run.image, c.volume);
  const ProgramResult result = RunInStore(run.work.path(), "Y", run.Environment());
  ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_NE(result.errors.find("dorozov: kept "), std::string::npos) << result.errors;
  TreeFiles got;
  ASSERT_EQ(ReadTreeFromImage(run.image.Setting(c.volume), &got), "");
  EXPECT_EQ(TreeDifferences(expected, got), "");
  EXPECT_EQ(OutsideTheVolume(run.image, c.volume), outside) << "bytes outside the volume changed";
  // Known limits: fsck.fat calls a Shift-JIS name with a 5Ch trail byte a
  // bad short name, and checks no volume of 256-byte sectors, so such
  // volumes are checked by mtools alone.
  const bool small_sectors = c.shape == ImageShape::kHdiSmallSectors;
  const bool fsck = !HasBackslashTrailByte(tree) && !small_sectors;
  if (!fsck) {
    std::cout << "[ NOTE     ] " << c.label << ": fsck.fat not run ("
              << (small_sectors ? "256-byte sectors" : "5Ch trail byte") << ")\n";
  }
  EXPECT_EQ(CheckImageWithTools(run.image, c.volume, expected, fsck, run.work.path()), "");
}

TEST(ImageRunTest, RunInsideAnImageLeavesTheStoreTheHostLeaves) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  const RunCase cases[] = {
      {"hdi, first partition, upper-case names", ImageShape::kHdiHardDisk, 1,
       Store(150, false, false, false)},
      {"hdi, second partition (FAT12), lower-case names, kanji directories",
       ImageShape::kHdiHardDisk, 2, Store(150, true, false, true)},
      {"raw disk, first partition, lower-case names, 5Ch directories", ImageShape::kRawHardDisk, 1,
       Store(150, true, true, false)},
      {"2HD floppy, upper-case names, kanji directories", ImageShape::kFloppy2hd, 1,
       Store(150, false, false, true)},
      {"raw disk of 1,024-byte sectors, first partition, lower-case names",
       ImageShape::kRawHardDisk, 1, Store(150, true, false, false), 1024},
      {"raw disk of 2,048-byte sectors, second partition (FAT12), kanji directories",
       ImageShape::kRawHardDisk, 2, Store(150, false, false, true), 2048},
      {"hdi of 256-byte sectors (FAT12), lower-case names, kanji directories",
       ImageShape::kHdiSmallSectors, 1, Store(150, true, false, true), 256},
  };
  for (const RunCase& c : cases) ExpectRunMatchesHost(c);
}

TEST(ImageRunTest, LargeStoreInsideAnImageLeavesTheStoreTheHostLeaves) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  ExpectRunMatchesHost({"hdi, 9,999 entries, lower-case names, 5Ch directories",
                        ImageShape::kHdiLargeDisk, 1, Store(9999, true, true, false)});
  ExpectRunMatchesHost({"hdi, 9,999 entries, upper-case names, kanji directories",
                        ImageShape::kHdiLargeDisk, 1, Store(9999, false, false, true)});
}

// CONFIG.DAT is read from the current directory of the current drive: with
// drive C: (the default drive) in the image, the volume's root, so nothing
// is needed on the host; with the default drive on the host, the working
// directory. A CONFIG.DAT on the host is not read while drive C: is the
// image, and nothing in the image changes then.
TEST(ImageRunTest, ConfigurationIsReadFromTheCurrentDrive) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "parted");
  struct Case {
    const char* label;
    bool config_in_image;
    std::vector<std::string> settings;
    int exit_code;
  } cases[] = {
      {"drive C: in the image, CONFIG.DAT in its root only", true, {}, 0},
      {"default drive A: on the host, CONFIG.DAT there only",
       false,
       {"DOROZOV_DEFAULT_DRIVE=A"},
       0},
      {"drive C: in the image, CONFIG.DAT on the host only", false, {}, 255},
  };
  const TreeFiles tree = NamedStoreTree(Store(40, false, false, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TreeFiles in_image = tree;
    TreeFiles expected = FinishedOnHost(tree);
    if (!c.config_in_image) {
      in_image.erase("CONFIG.DAT");
      expected.erase("CONFIG.DAT");
    }
    ImageRun run;
    std::string why_not;
    ASSERT_TRUE(MakeImage(ImageShape::kHdiHardDisk, run.work / "disk.img", &run.image, &why_not))
        << why_not;
    ASSERT_EQ(PutTreeInImage(run.image.Setting(1), in_image), "");
    if (!c.config_in_image) WriteFileBytes(run.work / "CONFIG.DAT", tree.at("CONFIG.DAT"));
    std::vector<std::string> settings = run.Environment();
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    const ProgramResult result = RunInStore(run.work.path(), "Y", settings);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output << result.errors;
    if (c.exit_code != 0) {
      // The hint names the image and where in it CONFIG.DAT was looked for.
      EXPECT_NE(result.errors.find("looked for /CONFIG.DAT in the disk image " +
                                   run.image.Setting(1) + " (drive C:)"),
                std::string::npos)
          << result.errors;
    }
    TreeFiles got;
    ASSERT_EQ(ReadTreeFromImage(run.image.Setting(1), &got), "");
    EXPECT_EQ(TreeDifferences(c.exit_code == 0 ? expected : in_image, got), "");
  }
}

// One store over three drives that name two partitions of one image: the
// system directory and area 1 on the first partition, reached as C: and as
// B:, areas 0 and 2 on the second as D:. The same store over host
// directories named the same way ends the same.
TEST(ImageRunTest, DrivesNamingPartitionsOfOneImageShareIt) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  TreeFiles tree = NamedStoreTree(Store(150, true, false, false));
  std::string& config = tree.at("CONFIG.DAT");
  for (const auto& [from, to] :
       {std::pair{"AREA0=C:", "AREA0=D:"}, std::pair{"AREA1=C:", "AREA1=B:"},
        std::pair{"AREA2=C:", "AREA2=D:"}}) {
    const std::size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, std::string(from).size(), to);
  }
  TreeFiles first, second;
  for (const auto& [path, bytes] : tree) {
    (path.starts_with("AREA0/") || path.starts_with("AREA2/") ? second : first)[path] = bytes;
  }

  TempDir host;
  const std::string host_c = host / "c", host_d = host / "d";
  PutTreeOnHost(host_c, first);
  PutTreeOnHost(host_d, second);
  WriteFileBytes(host / "CONFIG.DAT", config);
  const ProgramResult on_host = RunInStore(
      host.path(), "Y",
      {"DOROZOV_DRIVE_C=" + host_c, "DOROZOV_DRIVE_B=" + host_c, "DOROZOV_DRIVE_D=" + host_d});
  ASSERT_EQ(on_host.exit_code, 0) << on_host.output << on_host.errors;

  ImageRun run;
  std::string why_not;
  ASSERT_TRUE(MakeImage(ImageShape::kHdiHardDisk, run.work / "disk.hdi", &run.image, &why_not))
      << why_not;
  ASSERT_EQ(PutTreeInImage(run.image.Setting(1), first), "");
  ASSERT_EQ(PutTreeInImage(run.image.Setting(2), second), "");
  WriteFileBytes(run.work / "CONFIG.DAT", config);
  const ProgramResult on_image = RunInStore(
      run.work.path(), "Y",
      {"DOROZOV_DRIVE_C=" + run.image.Setting(1), "DOROZOV_DRIVE_B=" + run.image.Setting(1),
       "DOROZOV_DRIVE_D=" + run.image.Setting(2)});
  ASSERT_EQ(on_image.exit_code, 0) << on_image.output << on_image.errors;
  EXPECT_EQ(on_image.errors, on_host.errors);
  for (int volume : {1, 2}) {
    SCOPED_TRACE("partition " + std::to_string(volume));
    const TreeFiles expected = UpperCasePaths(SnapshotTree(volume == 1 ? host_c : host_d));
    TreeFiles got;
    ASSERT_EQ(ReadTreeFromImage(run.image.Setting(volume), &got), "");
    EXPECT_EQ(TreeDifferences(expected, got), "");
    EXPECT_EQ(CheckImageWithTools(run.image, volume, expected, true, run.work.path()), "");
  }
}

TEST(ImageRunTest, DryRunAndCheckChangeNoByteOfTheImage) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "parted");
  const TreeFiles tree = NamedStoreTree(Store(150, true, false, true));
  ImageRun run;
  Prepare(run, ImageShape::kHdiHardDisk, 2, tree);
  if (HasFatalFailure()) return;
  const Bytes before = image::testing::ReadBytes(run.image.path);
  // The same store in a host directory gives the same reports.
  TempDir host;
  PutTreeOnHost(host.path(), tree);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--check"},
        std::vector<std::string>{"--check", "--verbose"}}) {
    SCOPED_TRACE(arguments.back());
    ProgramRun on_image{
        .directory = run.work.path(), .arguments = arguments, .environment = run.Environment()};
    const ProgramResult image_result = RunHeadless(on_image);
    ProgramRun on_host{.directory = host.path(), .arguments = arguments};
    const ProgramResult host_result = RunHeadless(on_host);
    EXPECT_EQ(image_result.exit_code, host_result.exit_code)
        << image_result.output << image_result.errors;
    EXPECT_EQ((image_result.exit_code & ~5) & 0xFF, 0)
        << image_result.output << image_result.errors;
    EXPECT_EQ(image_result.output, host_result.output);
    EXPECT_EQ(image::testing::ReadBytes(run.image.path), before) << "the image changed";
  }
}

TEST(ImageRunTest, ImagesThatCannotBeUsedAreRefusedByName) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "parted");
  const TreeFiles tree = NamedStoreTree(Store(40, false, false, false));
  ImageRun run;
  Prepare(run, ImageShape::kHdiHardDisk, 1, tree);
  if (HasFatalFailure()) return;
  // A damaged volume: its two FAT copies differ.
  const std::string damaged = run.work / "damaged.hdi";
  {
    Bytes bytes = image::testing::ReadBytes(run.image.path);
    const std::uint64_t boot = run.image.volumes[0].file_offset;
    bytes[boot + 512 + 4] ^= 0x5A;  // a byte of the first FAT, past the media entry
    image::testing::WriteBytes(damaged, bytes);
  }
  image::testing::WriteBytes(run.work / "zeros.img", Bytes(1 << 20, 0));
  const struct {
    std::string setting;
    std::string words;
  } cases[] = {
      {run.image.path + "#3", "disk.img#3: the image has 2 FAT partitions"},
      {run.work / "zeros.img", "zeros.img"},
      {damaged, "damaged.hdi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const Bytes before = image::testing::ReadBytes(run.image.path);
    const ProgramResult result = RunInStore(run.work.path(), "Y", {"DOROZOV_DRIVE_C=" + c.setting});
    EXPECT_EQ(result.exit_code, 255) << result.output << result.errors;
    EXPECT_NE(result.errors.find("Device unavailable"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find(c.words), std::string::npos) << result.errors;
    EXPECT_EQ(image::testing::ReadBytes(run.image.path), before);
  }
}

TEST(ImageRunTest, AnotherRunHoldingTheImageLockIsRefused) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "parted");
  const TreeFiles tree = NamedStoreTree(Store(40, false, false, false));
  ImageRun run;
  Prepare(run, ImageShape::kHdiHardDisk, 1, tree);
  if (HasFatalFailure()) return;
  const Bytes before = image::testing::ReadBytes(run.image.path);
  const int fd = ::open(run.image.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const ProgramResult result = RunInStore(run.work.path(), "Y", run.Environment());
  ::close(fd);
  EXPECT_EQ(result.exit_code, 255) << result.output << result.errors;
  EXPECT_NE(result.errors.find("another run"), std::string::npos) << result.errors;
  EXPECT_EQ(image::testing::ReadBytes(run.image.path), before);
  // Let go, the same run goes through.
  const ProgramResult again = RunInStore(run.work.path(), "Y", run.Environment());
  EXPECT_EQ(again.exit_code, 0) << again.output << again.errors;
}

}  // namespace
}  // namespace dorozov::testing
