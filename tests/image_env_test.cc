// The Env over a FAT volume inside a disk image against the host's own: the
// same cases give the same answers where a DOS layer above must not tell
// them apart, and the image keeps what FAT keeps where they differ.
#include "image/image_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/posix_env.h"
#include "image/image_drive.h"
#include "image/image_test_tools.h"
#include "image/memory_image_store.h"
#include "image/shared_image.h"
#include "testing/image_store_kit.h"
#include "testing/program_runner.h"

namespace dorozov::testing {
namespace {

using image::ImageStatus;

// The tree every case starts from: the Env makes no directories (the DOS
// layer never does), so they are there before it.
const TreeFiles kSeed = {{"DIR/KEEP.TXT", "keep"},
                         {"DIR/SUB/DEEP.TXT", "deep"},
                         {"OTHER/KEEP.TXT", "other"},
                         {"漢字/KEEP.TXT", "kanji"}};

// An Env and the whole path of its root, where the cases put their files.
class EnvUnderTest {
 public:
  virtual ~EnvUnderTest() = default;
  virtual Env& env() = 0;
  virtual std::string root() const = 0;
  // With the image's empty root, DIR becomes /DIR; on the host it is put below the temporary
  // directory. An empty name gives the root with a slash behind it, which is how Names("") lists
  // the root.
  std::string Path(const std::string& name) const { return root() + "/" + name; }
};

// The host side of the comparison: the Env is one instance shared by the process, so only the
// temporary directory belongs to the case and keeps its files apart from another's.
class PosixCase : public EnvUnderTest {
 public:
  PosixCase() { PutTreeOnHost(dir_.path(), kSeed); }
  Env& env() override { return PosixEnv::Instance(); }
  std::string root() const override { return dir_.path(); }

 private:
  TempDir dir_;
};

// A 2HD floppy made by mkfs.fat with the seed tree, held in memory.
class ImageCase : public EnvUnderTest {
 public:
  // Failures are reported with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
  // constructor.
  ImageCase() {
    BuiltImage built;
    std::string why_not;
    if (!MakeImage(ImageShape::kFloppy2hd, dir_ / "floppy.img", &built, &why_not)) {
      ADD_FAILURE() << why_not;
      return;
    }
    // An empty string means the tree was put in; otherwise the string is the reason, which becomes
    // the failure's text.
    const std::string put = PutTreeInImage(built.path, kSeed);
    if (!put.empty()) ADD_FAILURE() << put;
    // The file is read only after the seed tree is in it, so the copy in memory starts with those
    // directories. What the case then writes goes to the copy, not to floppy.img.
    auto store = std::make_unique<image::MemoryImageStore>("floppy.img",
                                                           image::testing::ReadBytes(built.path));
    // Taken before the move below, which leaves the unique_ptr empty. This pointer owns nothing,
    // so it may be used only while the shared image keeps the store.
    store_ = store.get();
    ImageStatus status = image::SharedImage::Open(std::move(store), 7, &shared_);
    if (status.ok()) status = shared_->EnvOf(1, &env_);
    if (!status.ok()) ADD_FAILURE() << status.message();
  }
  Env& env() override { return *env_; }
  std::string root() const override { return ""; }
  image::MemoryImageStore& store() { return *store_; }
  image::SharedImage& shared() { return *shared_; }

 private:
  TempDir dir_;
  image::MemoryImageStore* store_ = nullptr;
  std::shared_ptr<image::SharedImage> shared_;
  std::shared_ptr<Env> env_;
};

// Each case runs twice: with false on the host's Env, with true on the image's. Just one of posix_
// and image_ is made, and under_ points at it, so the bodies never ask which one they run on. An
// answer that differs between the two fails one of the runs.
class EnvContractTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The skip leaves SetUp before under_ is set, and gtest then does not run the body. Only the
      // image half is skipped; the host half needs no tool.
      if (image::testing::FindTool("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.fat is missing";
      image_ = std::make_unique<ImageCase>();
      under_ = image_.get();
    } else {
      posix_ = std::make_unique<PosixCase>();
      under_ = posix_.get();
    }
  }
  Env& env() { return under_->env(); }
  std::string Path(const std::string& name) const { return under_->Path(name); }

  // Writes `bytes` as the new file `name` (below the root).
  void Put(const std::string& name, const std::string& bytes) {
    // A failed ASSERT in this helper returns from the helper alone; the case that called it goes
    // on with its next line. Exclusive creation makes a name that already stands an error, so a
    // case cannot overwrite a seed file unnoticed.
    Env::File file;
    ASSERT_EQ(
        env().Open(Env::kByPath, Path(name), Env::kWrite | Env::kCreate | Env::kExclusive, file), 0)
        << name;
    std::size_t done = 0;
    ASSERT_EQ(env().Write(file, 0, bytes.data(), bytes.size(), done), 0);
    ASSERT_EQ(done, bytes.size());
    ASSERT_EQ(env().Close(file), 0);
  }
  // The whole file `name`, or "<errno N>" where it does not open.
  std::string Get(const std::string& name) {
    Env::File file;
    // The error is returned as text, so a case checks a missing file with the same comparison as a
    // file's contents.
    if (const int error = env().Open(Env::kByPath, Path(name), Env::kRead, file); error != 0)
      return "<errno " + std::to_string(error) + ">";
    std::string bytes;
    char buffer[700];
    // done starts at 1 only to enter the loop; a read of no bytes ends it. Each read starts at the
    // length gathered so far: 1500 bytes come as 700, 700 and 100, then 0. A short read is
    // therefore not taken for the end.
    for (std::size_t done = 1; done != 0;) {
      EXPECT_EQ(env().Read(file, bytes.size(), buffer, sizeof buffer, done), 0);
      bytes.append(buffer, done);
    }
    EXPECT_EQ(env().Close(file), 0);
    return bytes;
  }
  std::set<std::string> Names(const std::string& directory) {
    Env::Dir dir;
    EXPECT_EQ(env().OpenDirectory(Path(directory), dir), 0) << directory;
    std::vector<ListedEntry> entries;
    EXPECT_EQ(env().List(dir, entries), 0);
    EXPECT_EQ(env().CloseDirectory(dir), 0);
    // A set, because the two Envs need not list in the same order. Entries such as "." and ".."
    // would still show up here and fail the comparisons.
    std::set<std::string> names;
    for (const ListedEntry& entry : entries) names.insert(entry.name);
    return names;
  }
  int StatOf(const std::string& name, EntryStat& info) {
    return env().Stat(Env::kByPath, Path(name), 0, info);
  }

  std::unique_ptr<PosixCase> posix_;
  std::unique_ptr<ImageCase> image_;
  EnvUnderTest* under_ = nullptr;
};

TEST_P(EnvContractTest, FilesAreCreatedWrittenReadCutAndStatted) {
  Put("DIR/NEW.DAT", "hello");
  EXPECT_EQ(Get("DIR/NEW.DAT"), "hello");
  Env::File file;
  // Exclusive creation over a file or a directory; missing names.
  EXPECT_EQ(env().Open(Env::kByPath, Path("DIR/NEW.DAT"),
                       Env::kWrite | Env::kCreate | Env::kExclusive, file),
            EEXIST);
  // With kExclusive a directory under the name counts as existing, hence EEXIST; the plain open
  // for writing further down gets EISDIR for the same directory.
  EXPECT_EQ(
      env().Open(Env::kByPath, Path("DIR"), Env::kWrite | Env::kCreate | Env::kExclusive, file),
      EEXIST);
  EXPECT_EQ(Get("DIR/GONE.DAT"), "<errno " + std::to_string(ENOENT) + ">");
  // kCreate makes the file only, never a directory on the way to it.
  EXPECT_EQ(env().Open(Env::kByPath, Path("NODIR/X.DAT"), Env::kWrite | Env::kCreate, file),
            ENOENT);
  // A file used as a directory is told apart from a missing name: ENOTDIR, not ENOENT.
  EXPECT_EQ(env().Open(Env::kByPath, Path("DIR/NEW.DAT/X"), Env::kRead, file), ENOTDIR);
  EXPECT_EQ(env().Open(Env::kByPath, Path("DIR"), Env::kWrite, file), EISDIR);

  // Written at an offset past the end: the gap reads as zeros; then cut
  // back and extended.
  ASSERT_EQ(env().Open(Env::kByPath, Path("DIR/NEW.DAT"), Env::kRead | Env::kWrite, file), 0);
  std::size_t done = 0;
  // The file holds the 5 bytes of "hello", so bytes 5 to 2999 become the gap and the size is 3000
  // + 4 = 3004. The read at 2000 below falls inside the gap.
  ASSERT_EQ(env().Write(file, 3000, "tail", 4, done), 0);
  EXPECT_EQ(done, 4u);
  EntryStat info;
  ASSERT_EQ(env().StatFile(file, info), 0);
  EXPECT_EQ(info.size, 3004u);
  EXPECT_TRUE(info.ordinary_file());
  // Starts as something other than zero, so that the zero found later must have come from the
  // read.
  char byte = 'x';
  ASSERT_EQ(env().Read(file, 2000, &byte, 1, done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, '\0');
  // Reading exactly at the end succeeds with no bytes. Get relies on this to stop.
  ASSERT_EQ(env().Read(file, 3004, &byte, 1, done), 0);
  EXPECT_EQ(done, 0u);
  // Cutting to 2 leaves "he"; growing to 4 must then add two zeros and not bring back the "ll"
  // that stood there before.
  ASSERT_EQ(env().Truncate(file, 2), 0);
  ASSERT_EQ(env().Truncate(file, 4), 0);
  ASSERT_EQ(env().Sync(file), 0);
  ASSERT_EQ(env().Close(file), 0);
  // The length is passed because a string built from the literal alone would end at the first zero
  // byte and compare only "he".
  EXPECT_EQ(Get("DIR/NEW.DAT"), std::string("he\0\0", 4));

  // A file open for reading only takes no write; one for writing only no read.
  ASSERT_EQ(env().Open(Env::kByPath, Path("DIR/NEW.DAT"), Env::kRead, file), 0);
  EXPECT_EQ(env().Write(file, 0, "x", 1, done), EBADF);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(env().Close(file), 0);
  ASSERT_EQ(env().Open(Env::kByPath, Path("DIR/NEW.DAT"), Env::kWrite, file), 0);
  EXPECT_EQ(env().Read(file, 0, &byte, 1, done), EBADF);
  ASSERT_EQ(env().Close(file), 0);

  // A new file's time is now, to the two seconds FAT keeps.
  ASSERT_EQ(StatOf("DIR/NEW.DAT", info), 0);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Five seconds leave room for the rounding to two seconds and for the steps since the write. FAT
  // keeps local time, so a slip in the time zone would be off by far more and fail here.
  EXPECT_LT(std::abs(now - info.modified_ns), 5'000'000'000LL);
  EXPECT_EQ(info.size, 4u);
  EXPECT_FALSE(info.read_only());
}

TEST_P(EnvContractTest, DirectoriesAreListedOpenedAndStatted) {
  // The expected names are those of the seed tree alone, and the kanji name must come back in the
  // same UTF-8 in which it was put in.
  EXPECT_EQ(Names(""), (std::set<std::string>{"DIR", "OTHER", "漢字"}));
  EXPECT_EQ(Names("DIR"), (std::set<std::string>{"KEEP.TXT", "SUB"}));
  EXPECT_EQ(Names("漢字"), (std::set<std::string>{"KEEP.TXT"}));
  EXPECT_EQ(Get("漢字/KEEP.TXT"), "kanji");

  Env::Dir dir;
  ASSERT_EQ(env().OpenDirectory(Path("DIR/SUB"), dir), 0);
  EntryStat info;
  // An empty name with a directory handle means the directory itself.
  ASSERT_EQ(env().Stat(dir, "", 0, info), 0);
  EXPECT_TRUE(info.directory());
  ASSERT_EQ(env().Stat(dir, "DEEP.TXT", Env::kNoFollowLink, info), 0);
  EXPECT_EQ(info.size, 4u);
  // Names relative to a directory handle, ".." among them.
  ASSERT_EQ(env().Stat(dir, "../KEEP.TXT", 0, info), 0);
  // The size tells which file was reached: DIR/KEEP.TXT holds "keep", 4 bytes, while the file of
  // the same name in OTHER holds "other", 5 bytes.
  EXPECT_EQ(info.size, 4u);
  Env::File file;
  ASSERT_EQ(env().Open(dir, "MADE.TXT", Env::kWrite | Env::kCreate | Env::kExclusive, file), 0);
  ASSERT_EQ(env().Close(file), 0);
  EXPECT_EQ(env().Access(dir, "MADE.TXT", Env::kMayWrite), 0);
  // No access bits are asked for, so this checks only whether the name exists.
  EXPECT_EQ(env().Access(dir, "GONE.TXT", 0), ENOENT);
  EXPECT_EQ(env().Access(Env::kByPath, Path("DIR"), Env::kMaySearch | Env::kMayWrite), 0);
  ASSERT_EQ(env().SyncDirectory(dir), 0);
  ASSERT_EQ(env().CloseDirectory(dir), 0);
  // Names opens the directory anew, so the file made through the closed handle must be visible to
  // a later handle.
  EXPECT_EQ(Names("DIR/SUB"), (std::set<std::string>{"DEEP.TXT", "MADE.TXT"}));

  EXPECT_EQ(env().OpenDirectory(Path("DIR/KEEP.TXT"), dir), ENOTDIR);
  EXPECT_EQ(env().OpenDirectory(Path("NONE"), dir), ENOENT);
  EXPECT_EQ(StatOf("NONE/X", info), ENOENT);
  EXPECT_EQ(StatOf("DIR/KEEP.TXT/X", info), ENOTDIR);

  // A directory opens for reading, as on the host, and tells what it is.
  ASSERT_EQ(env().Open(Env::kByPath, Path("OTHER"), Env::kRead, file), 0);
  ASSERT_EQ(env().StatFile(file, info), 0);
  EXPECT_TRUE(info.directory());
  char byte;
  std::size_t done;
  // Opening a directory for reading works, but reading bytes from it does not; the open alone does
  // not prove that a name is a file.
  EXPECT_EQ(env().Read(file, 0, &byte, 1, done), EISDIR);
  ASSERT_EQ(env().Close(file), 0);

  std::string canonical;
  // The ".." is resolved and the answer is a whole path from the root; on the image this is
  // /DIR/KEEP.TXT. The last part must exist too, as the ENOENT below shows.
  ASSERT_EQ(env().Canonical(Path("DIR/SUB/../KEEP.TXT"), canonical), 0);
  EXPECT_EQ(canonical, Path("DIR/KEEP.TXT"));
  EXPECT_EQ(env().Canonical(Path("DIR/NONE"), canonical), ENOENT);
}

TEST_P(EnvContractTest, RenamesNeverReplaceAndUnlinkRemovesFilesOnly) {
  Put("DIR/A.KPX", "a");
  Put("DIR/B.KPX", "b");
  // A refused rename must change neither name, which is why both contents are read back
  // afterwards.
  EXPECT_EQ(env().RenameNoReplace(Env::kByPath, Path("DIR/A.KPX"), Env::kByPath, Path("DIR/B.KPX")),
            EEXIST);
  EXPECT_EQ(Get("DIR/A.KPX"), "a");
  EXPECT_EQ(Get("DIR/B.KPX"), "b");
  EXPECT_EQ(
      env().RenameNoReplace(Env::kByPath, Path("DIR/GONE.KPX"), Env::kByPath, Path("DIR/C.KPX")),
      ENOENT);
  // In place, then across directories, through directory handles.
  ASSERT_EQ(env().RenameNoReplace(Env::kByPath, Path("DIR/A.KPX"), Env::kByPath, Path("DIR/C.KPX")),
            0);
  Env::Dir from, to;
  ASSERT_EQ(env().OpenDirectory(Path("DIR"), from), 0);
  ASSERT_EQ(env().OpenDirectory(Path("OTHER"), to), 0);
  // The file now in OTHER began as A.KPX and became C.KPX in place, so its contents must still be
  // "a" after both moves.
  ASSERT_EQ(env().RenameNoReplace(from, "C.KPX", to, "D.KPX"), 0);
  EXPECT_EQ(Get("OTHER/D.KPX"), "a");
  EXPECT_EQ(Names("DIR"), (std::set<std::string>{"B.KPX", "KEEP.TXT", "SUB"}));
  // A file open under its old name reads on under the new one.
  Env::File file;
  ASSERT_EQ(env().Open(to, "D.KPX", Env::kRead, file), 0);
  ASSERT_EQ(env().RenameNoReplace(to, "D.KPX", to, "E.KPX"), 0);
  char byte = 0;
  std::size_t done = 0;
  ASSERT_EQ(env().Read(file, 0, &byte, 1, done), 0);
  EXPECT_EQ(byte, 'a');
  EntryStat before, after;
  // The handle was opened under the name D.KPX and the second stat goes by the name E.KPX. Equal
  // inode and device numbers show that a rename keeps the file's identity while the volume is
  // open.
  ASSERT_EQ(env().StatFile(file, before), 0);
  ASSERT_EQ(env().Close(file), 0);
  ASSERT_EQ(env().Stat(to, "E.KPX", 0, after), 0);
  EXPECT_EQ(before.inode, after.inode);
  EXPECT_EQ(before.device, after.device);

  // The plain rename replaces a file.
  ASSERT_EQ(env().Rename(to, "E.KPX", from, "B.KPX"), 0);
  // B.KPX held "b" until now; reading "a" shows that the file moved over it took its place.
  EXPECT_EQ(Get("DIR/B.KPX"), "a");
  EXPECT_EQ(Get("OTHER/E.KPX"), "<errno " + std::to_string(ENOENT) + ">");

  ASSERT_EQ(env().Unlink(from, "B.KPX"), 0);
  EXPECT_EQ(env().Unlink(from, "B.KPX"), ENOENT);
  // Unlink refuses a directory with EISDIR, so a wrong name cannot take a directory away.
  EXPECT_EQ(env().Unlink(from, "SUB"), EISDIR);
  // DIR is back to the names of the seed tree: whatever the case made there has been renamed away,
  // replaced or removed.
  EXPECT_EQ(Names("DIR"), (std::set<std::string>{"KEEP.TXT", "SUB"}));
  ASSERT_EQ(env().CloseDirectory(from), 0);
  ASSERT_EQ(env().CloseDirectory(to), 0);
}

TEST_P(EnvContractTest, OneProcessTakesItsLockAgain) {
  Env::Dir dir;
  ASSERT_EQ(env().OpenDirectory(Path("DIR"), dir), 0);
  long holder = -1;
  EXPECT_EQ(env().Lock(dir, holder), 0);
  // Taking the lock a second time through the same handle must succeed and not be refused by the
  // lock already held. The refusal of another holder is checked for images further down.
  EXPECT_EQ(env().Lock(dir, holder), 0);
  ASSERT_EQ(env().CloseDirectory(dir), 0);
}

// What FAT keeps where the host keeps more.
class ImageEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (image::testing::FindTool("mkfs.fat").empty()) GTEST_SKIP() << "mkfs.fat is missing";
    image_ = std::make_unique<ImageCase>();
  }
  Env& env() { return image_->env(); }
  std::unique_ptr<ImageCase> image_;
};

TEST_F(ImageEnvTest, TraitsSecondNamesAndSyncsAreThoseOfFat) {
  FileSystemTraits traits;
  Env::Dir dir;
  ASSERT_EQ(env().OpenDirectory("/DIR", dir), 0);
  ASSERT_EQ(env().Traits(dir, "", traits), 0);
  EXPECT_FALSE(traits.host_kind);
  EXPECT_FALSE(traits.inodes_kept);
  EXPECT_FALSE(traits.exact_directory_times);
  EXPECT_EQ(traits.rename_method, RenameMethod::kNoReplaceFlag);
  // The traits are asked for by name, so a missing name is an error and not answered for the
  // directory.
  EXPECT_EQ(env().Traits(dir, "GONE", traits), ENOENT);
  // FAT has no second names for a file, hence EPERM. Where the new name is taken, EEXIST comes
  // first, as the next line shows with SUB.
  EXPECT_EQ(env().Link(dir, "KEEP.TXT", dir, "TWO.TXT"), EPERM);
  EXPECT_EQ(env().Link(dir, "KEEP.TXT", dir, "SUB"), EEXIST);

  // Names stored in capitals are found in any case; Shift-JIS on the volume.
  EntryStat info;
  EXPECT_EQ(env().Stat(dir, "keep.txt", 0, info), 0);
  Env::File file;
  ASSERT_EQ(env().Open(dir, "lower.kpx", Env::kWrite | Env::kCreate | Env::kExclusive, file), 0);
  // Read after the file is created, so that syncs made before this point do not count. Sync and
  // SyncDirectory must then each reach the store exactly once.
  const int syncs = image_->store().syncs();
  ASSERT_EQ(env().Sync(file), 0);
  EXPECT_EQ(image_->store().syncs(), syncs + 1);
  ASSERT_EQ(env().SyncDirectory(dir), 0);
  EXPECT_EQ(image_->store().syncs(), syncs + 2);
  ASSERT_EQ(env().Close(file), 0);
  std::vector<ListedEntry> entries;
  ASSERT_EQ(env().List(dir, entries), 0);
  std::set<std::string> names;
  for (const ListedEntry& entry : entries) names.insert(entry.name);
  // The file was created as lower.kpx and is listed in capitals, the form in which the volume
  // keeps it.
  EXPECT_TRUE(names.contains("LOWER.KPX"));
  ASSERT_EQ(env().Open(Env::kByPath, "/漢字/表.DAT", Env::kWrite | Env::kCreate, file), 0);
  ASSERT_EQ(env().Close(file), 0);
  ASSERT_EQ(env().CloseDirectory(dir), 0);

  // The volume holds the names in Shift-JIS, 表 with its 5Ch trail byte.
  TempDir out;
  // The bytes are copied out and opened as a volume of their own, past the Env and its name
  // conversion, so the listing shows what is really stored. The last file was not synced
  // explicitly, yet the store's bytes must already hold it.
  image::testing::WriteBytes(out / "copy.img", image_->store().bytes());
  image::ImageDrive drive;
  ASSERT_TRUE(image::OpenImageDrive({out / "copy.img", 1}, false, &drive).ok());
  std::vector<image::FatEntry> listed;
  // The directory 漢字 as Shift-JIS bytes, since the volume takes names as they are stored, not in
  // UTF-8.
  ASSERT_TRUE(drive.volume->List("\x8A\xBF\x8E\x9A", &listed).ok());
  std::set<std::string> stored;
  for (const image::FatEntry& entry : listed) stored.insert(entry.name);
  // 5Ch is also the code of the backslash, so code that looked for separators byte by byte would
  // split this name in two.
  EXPECT_EQ(stored, (std::set<std::string>{"KEEP.TXT", "\x95\x5C.DAT"}));
}

TEST_F(ImageEnvTest, AnotherHolderOfTheImageIsRefusedTheLock) {
  TempDir dir;
  BuiltImage built;
  std::string why_not;
  ASSERT_TRUE(MakeImage(ImageShape::kFloppy2hd, dir / "floppy.img", &built, &why_not)) << why_not;
  std::shared_ptr<Env> envs[2];
  std::shared_ptr<image::SharedImage> shared[2];
  // Each round opens the file through a store and a shared image of its own, as two separate runs
  // would. Opening succeeds for both; only the lock tells them apart.
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<image::ImageStore> store;
    ASSERT_TRUE(image::OpenImageFile(built.path, true, &store).ok());
    ASSERT_TRUE(image::SharedImage::Open(std::move(store), 1, &shared[k]).ok());
    ASSERT_TRUE(shared[k]->EnvOf(1, &envs[k]).ok());
  }
  Env::Dir first, second;
  ASSERT_EQ(envs[0]->OpenDirectory("/", first), 0);
  ASSERT_EQ(envs[1]->OpenDirectory("/", second), 0);
  long holder = 0;
  ASSERT_EQ(envs[0]->Lock(first, holder), 0);
  EXPECT_EQ(envs[1]->Lock(second, holder), EWOULDBLOCK);
  // Held until the image is let go.
  ASSERT_EQ(envs[0]->CloseDirectory(first), 0);
  EXPECT_EQ(envs[1]->Lock(second, holder), EWOULDBLOCK);
  // The Env and the shared image are both let go, so the test keeps nothing of the first opening.
  // The second holder then gets the lock without opening the image again.
  envs[0].reset();
  shared[0].reset();
  EXPECT_EQ(envs[1]->Lock(second, holder), 0);
}

// Which drive settings name images, and images shared by the drives that
// name them.
TEST(ImageDriveSetTest, SettingsNameImagesOnlyWhereARegularFileStands) {
  TempDir dir;
  // The contents are no valid image on purpose: only the name and the kind of file decide here,
  // and nothing is opened as a volume.
  image::testing::WriteBytes(dir / "disk.hdi", {1, 2, 3});
  image::testing::WriteBytes(dir / "odd#2", {1});
  std::filesystem::create_directories(dir / "store");
  std::filesystem::create_directories(dir / "area#3");
  std::filesystem::create_symlink(dir / "disk.hdi", dir / "link.hdi");
  // The whole setting is tried as a file name first: odd#2 stands as a file, so it means partition
  // 1 of that file and not partition 2 of "odd". Otherwise the number after # is the partition, of
  // one or more digits, and 1 where none is given. A link to a file counts as the file, but the
  // path keeps the link's name.
  struct Case {
    std::string setting;
    std::optional<image::ImageSpec> expected;
  } cases[] = {
      {dir / "disk.hdi", image::ImageSpec{dir / "disk.hdi", 1}},
      {dir / "disk.hdi#2", image::ImageSpec{dir / "disk.hdi", 2}},
      {dir / "link.hdi#12", image::ImageSpec{dir / "link.hdi", 12}},
      {dir / "odd#2", image::ImageSpec{dir / "odd#2", 1}},
      {dir / "store", std::nullopt},
      {dir / "store#2", std::nullopt},
      {dir / "area#3", std::nullopt},
      {dir / "missing.hdi", std::nullopt},
      {dir / "missing.hdi#2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<image::ImageSpec> got = image::ImageOfSetting(c.setting);
    // This must be an ASSERT: the lines below read the expected value whenever one was found, so
    // both have to agree first.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.setting;
    if (!got) continue;
    EXPECT_EQ(got->path, c.expected->path) << c.setting;
    EXPECT_EQ(got->partition, c.expected->partition) << c.setting;
  }
}

TEST(ImageDriveSetTest, DrivesNamingOneImageShareItAndRefusalsNameTheImage) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "parted");
  TempDir dir;
  BuiltImage built;
  std::string why_not;
  ASSERT_TRUE(MakeImage(ImageShape::kHdiHardDisk, dir / "disk.hdi", &built, &why_not)) << why_not;
  // A second name for the same file, to show that images are matched by the file behind the name
  // and not by the text of the path.
  std::filesystem::create_symlink(built.path, dir / "other.hdi");
  image::ImageDriveSet drives(true);
  std::shared_ptr<Env> first, second, again;
  ASSERT_TRUE(drives.EnvOf({built.path, 1}, &first).ok());
  ASSERT_TRUE(drives.EnvOf({dir / "other.hdi", 2}, &second).ok());
  ASSERT_TRUE(drives.EnvOf({built.path, 1}, &again).ok());
  // Drives naming one volume are given one Env, so that the layer above
  // shares its listings between them.
  EXPECT_EQ(first, again);
  // Two volumes of one image are two Envs, even though they share the image below them.
  EXPECT_NE(first, second);
  // One lock for the image: every drive of the run takes it, another
  // opener of the image does not.
  Env::Dir root;
  long holder;
  // The second Env was opened through the link. Its lock succeeds only if the set took both names
  // for one image; a separate opening would be refused, as the other run is below.
  for (Env* env : {first.get(), second.get(), again.get()}) {
    ASSERT_EQ(env->OpenDirectory("/", root), 0);
    EXPECT_EQ(env->Lock(root, holder), 0);
  }
  // A second set has its own opening of the image, as another run would. It may open the volume
  // but not lock it.
  image::ImageDriveSet other_run(true);
  std::shared_ptr<Env> outside;
  ASSERT_TRUE(other_run.EnvOf({built.path, 2}, &outside).ok());
  ASSERT_EQ(outside->OpenDirectory("/", root), 0);
  EXPECT_EQ(outside->Lock(root, holder), EWOULDBLOCK);
  // A file made through one drive is seen by another drive of the same
  // volume, and not on the other volume.
  Env::File file;
  ASSERT_EQ(first->Open(Env::kByPath, "/SEEN.TXT", Env::kWrite | Env::kCreate, file), 0);
  ASSERT_EQ(first->Close(file), 0);
  EntryStat info;
  EXPECT_EQ(again->Stat(Env::kByPath, "/SEEN.TXT", 0, info), 0);
  EXPECT_EQ(second->Stat(Env::kByPath, "/SEEN.TXT", 0, info), ENOENT);
  EntryStat first_root, second_root;
  ASSERT_EQ(first->Stat(Env::kByPath, "/", 0, first_root), 0);
  ASSERT_EQ(second->Stat(Env::kByPath, "/", 0, second_root), 0);
  // Different device numbers keep files of the two volumes apart even where their inode numbers
  // are equal.
  EXPECT_NE(first_root.device, second_root.device);

  // Refusals, each naming the image.
  image::testing::WriteBytes(dir / "zeros.img", std::vector<unsigned char>(65536, 0));
  image::testing::WriteBytes(dir / "short.hdi", std::vector<unsigned char>(100, 0));
  // Partitions 1 and 2 opened above, so 3 is the first that is not there. A partition, a volume or
  // a file that is not found gives ENOENT, while the .hdi file of only 100 bytes gives EIO.
  const struct {
    image::ImageSpec spec;
    int error;
  } refusals[] = {
      {{built.path, 3}, ENOENT},
      {{dir / "zeros.img", 1}, ENOENT},
      {{dir / "short.hdi", 1}, EIO},
      {{dir / "gone.hdi", 1}, ENOENT},
  };
  for (const auto& refusal : refusals) {
    std::shared_ptr<Env> env;
    const ImageStatus status = drives.EnvOf(refusal.spec, &env);
    EXPECT_EQ(status.error_number(), refusal.error)
        << refusal.spec.path << ": " << status.message();
    // The path must stand in the message, so that a user with several drives set can tell which
    // image was refused.
    EXPECT_NE(status.message().find(refusal.spec.path), std::string::npos) << status.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Envs, EnvContractTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           // The names end the test names, as in
                           // FilesAreCreatedWrittenReadCutAndStatted/Image, so a filter can pick
                           // one Env. gtest needs them to be unique and free of spaces.
                           return param_info.param ? "Image" : "Posix";
                         });

}  // namespace
}  // namespace dorozov::testing
