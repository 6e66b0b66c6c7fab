// FAT volumes inside images that mkfs.fat and parted build, changed through
// the library and then checked by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/disk_image.h"
#include "image/fat_volume.h"
#include "image/image_drive.h"
#include "image/image_test_tools.h"
#include "image/little_endian.h"
#include "image/memory_image_store.h"
#include "testing/image_store_kit.h"

namespace dorozov::image {
namespace {

using testing::FindTool;
using testing::Quote;
using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteBytes;
using Bytes = std::vector<unsigned char>;

// 漢字. fsck.fat takes a trail byte 5Ch for a backslash whatever the code
// page, so names with one are checked on their own (ShiftJisNameTest).
const std::string kSjisDirectory = "\x8A\xBF\x8E\x9A";

// A fresh directory under the test temp directory, removed with all it holds at the end of the
// scope. Tests declare it first, so that it goes last, after the drives with images open inside
// it.
class ImageDir {
 public:
  ImageDir() {
    std::string pattern = ::testing::TempDir() + "dorozov_image_XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~ImageDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Bytes that follow from place and seed, so that a piece written to the wrong place or file can
// show up. Seeds 0 and 1 both begin with 0 and part at k = 1, with 15 and 16.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k)
    bytes[k] = static_cast<unsigned char>((k * 31 + seed) >> 1);
  return bytes;
}

// Writes `bytes` as the new file `path`, in pieces of `piece` bytes.
void PutFile(FatVolume& volume, const std::string& path, const Bytes& bytes,
             std::size_t piece = 700) {
  int handle;
  ImageStatus status = volume.CreateFile(path, &handle);
  ASSERT_TRUE(status.ok()) << status.message();
  // The default piece of 700 bytes is no multiple of a sector size, so pieces cross sector
  // borders; 1000 bytes go as 700 and 300. Empty bytes write nothing, and the file is just created
  // and closed.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t part = std::min(piece, bytes.size() - at);
    status = volume.Write(handle, at, std::span(bytes).subspan(at, part));
    ASSERT_TRUE(status.ok()) << status.message();
  }
  ASSERT_TRUE(volume.Close(handle).ok());
}

Bytes GetFile(FatVolume& volume, const std::string& path) {
  int handle;
  ImageStatus status = volume.OpenFile(path, &handle);
  EXPECT_TRUE(status.ok()) << path << ": " << status.message();
  if (!status.ok()) return {};
  std::uint64_t size;
  EXPECT_TRUE(volume.Size(handle, &size).ok());
  // Ten bytes of room past the size, so that a Read running over the end would show as a longer
  // result.
  Bytes bytes(size + 10);
  std::size_t got;
  EXPECT_TRUE(volume.Read(handle, 0, bytes, &got).ok());
  bytes.resize(got);
  volume.Close(handle);
  return bytes;
}

// The changes every volume kind goes through, kept in `model` (path to
// bytes) as they should read afterwards. Names in lower case are stored in
// capitals.
void ChangeVolume(FatVolume& volume, std::map<std::string, Bytes>* model) {
  const std::uint32_t cluster = volume.layout().cluster_bytes;
  ASSERT_TRUE(volume.MakeDirectory("data").ok());
  ASSERT_TRUE(volume.MakeDirectory("OTHER").ok());
  ASSERT_TRUE(volume.MakeDirectory(kSjisDirectory).ok());
  // Sizes around the cluster border: with 512-byte clusters, 511, 512 and 513 bytes take one, one
  // and two clusters, 1553 bytes take four and 40000 take 79. The empty file takes none.
  const std::size_t sizes[] = {0, 1, cluster - 1, cluster, cluster + 1, 3 * cluster + 17, 40000};
  for (int k = 0; k < 7; ++k) {
    const std::string path = "DATA/" + std::to_string(k + 1) + ".kpx";
    const Bytes bytes = Pattern(sizes[k], static_cast<unsigned>(k));
    PutFile(volume, path, bytes);
    (*model)["DATA/" + std::to_string(k + 1) + ".KPX"] = bytes;
  }
  // Enough entries that the subdirectory grows past its first cluster.
  for (int k = 0; k < static_cast<int>(cluster / 32) + 3; ++k) {
    // An entry is 32 bytes, so a 512-byte cluster holds 16; these 19 files, with "." and "..",
    // need 21.
    const std::string path = "OTHER/F" + std::to_string(k) + ".TXT";
    PutFile(volume, path, Pattern(10, static_cast<unsigned>(k)));
    (*model)[path] = Pattern(10, static_cast<unsigned>(k));
  }
  PutFile(volume, kSjisDirectory + "/FILES.DAT", Pattern(1000, 9));

  int handle;
  // Overwrite inside, extend past the end with a gap, then cut back.
  ASSERT_TRUE(volume.OpenFile("data/6.KPX", &handle).ok());
  Bytes& six = (*model)["DATA/6.KPX"];
  const Bytes middle(100, 0xEE);
  ASSERT_TRUE(volume.Write(handle, 50, middle).ok());
  std::copy(middle.begin(), middle.end(), six.begin() + 50);
  const Bytes tail(10, 0x77);
  // With 512-byte clusters the file has 1553 bytes and this write starts at 2070, which leaves a
  // gap of 517 bytes, more than a cluster. The model says that all of it reads as 0.
  ASSERT_TRUE(volume.Write(handle, six.size() + cluster + 5, tail).ok());
  six.resize(six.size() + cluster + 5, 0);
  six.insert(six.end(), tail.begin(), tail.end());
  ASSERT_TRUE(volume.Close(handle).ok());
  ASSERT_TRUE(volume.OpenFile("DATA/7.KPX", &handle).ok());
  ASSERT_TRUE(volume.Truncate(handle, cluster + 3).ok());
  (*model)["DATA/7.KPX"].resize(cluster + 3);
  // The second cluster may still hold old pattern bytes past cluster + 3. Growing again must not
  // bring them back: the model expects zeros from there to the new end.
  ASSERT_TRUE(volume.Truncate(handle, cluster * 2 + 1).ok());
  (*model)["DATA/7.KPX"].resize(cluster * 2 + 1, 0);
  ASSERT_TRUE(volume.Close(handle).ok());

  // Rename in place, across directories, and never over another file.
  ASSERT_TRUE(volume.Rename("DATA/2.KPX", "DATA/12.KPX").ok());
  (*model)["DATA/12.KPX"] = (*model)["DATA/2.KPX"];
  model->erase("DATA/2.KPX");
  ASSERT_TRUE(volume.Rename("DATA/3.KPX", kSjisDirectory + "/3.KPX").ok());
  const Bytes three = (*model)["DATA/3.KPX"];
  model->erase("DATA/3.KPX");
  EXPECT_EQ(volume.Rename("DATA/4.KPX", "data/5.kpx").error_number(), EEXIST);
  // A directory moved below another keeps its files.
  ASSERT_TRUE(volume.Rename(kSjisDirectory, "DATA/" + kSjisDirectory).ok());
  (*model)["DATA/" + kSjisDirectory + "/3.KPX"] = three;
  (*model)["DATA/" + kSjisDirectory + "/FILES.DAT"] = Pattern(1000, 9);
  // A directory moved below itself would be cut off from the root, in a ring of its own.
  EXPECT_EQ(volume.Rename("DATA", "DATA/" + kSjisDirectory + "/IN").error_number(), EINVAL);

  // Delete: refused while open, then done.
  ASSERT_TRUE(volume.OpenFile("DATA/1.KPX", &handle).ok());
  EXPECT_EQ(volume.Delete("DATA/1.KPX").error_number(), EBUSY);
  ASSERT_TRUE(volume.Close(handle).ok());
  ASSERT_TRUE(volume.Delete("DATA/1.KPX").ok());
  model->erase("DATA/1.KPX");
  ASSERT_TRUE(volume.Delete("OTHER/F0.TXT").ok());
  model->erase("OTHER/F0.TXT");
  EXPECT_EQ(volume.Delete("DATA/1.KPX").error_number(), ENOENT);
  EXPECT_EQ(volume.CreateFile("DATA/5.KPX", &handle).error_number(), EEXIST);
  EXPECT_EQ(volume.Delete("OTHER").error_number(), EISDIR);
  EXPECT_EQ(volume.OpenFile("OTHER", &handle).error_number(), EISDIR);
  EXPECT_EQ(volume.CreateFile("DATA/5.KPX/X", &handle).error_number(), ENOTDIR);

  // Directories removed only when empty.
  ASSERT_TRUE(volume.MakeDirectory("EMPTY").ok());
  EXPECT_EQ(volume.MakeDirectory("empty").error_number(), EEXIST);
  EXPECT_EQ(volume.RemoveDirectory("OTHER").error_number(), ENOTEMPTY);
  ASSERT_TRUE(volume.RemoveDirectory("EMPTY").ok());
  FatEntry gone;
  EXPECT_EQ(volume.Stat("EMPTY", &gone).error_number(), ENOENT);
  // Sync writes out the clusters freed by the deletes, so that the tools read a finished FAT.
  ASSERT_TRUE(volume.Sync().ok());
}

// Reads every file of `model` back through the volume.
void ExpectFiles(FatVolume& volume, const std::map<std::string, Bytes>& model) {
  for (const auto& [path, bytes] : model) EXPECT_EQ(GetFile(volume, path), bytes) << path;
  std::vector<FatEntry> listed;
  ASSERT_TRUE(volume.List("DATA", &listed).ok());
  std::vector<std::string> names;
  for (const FatEntry& entry : listed) names.push_back(entry.name);
  // No order of listing is relied on here, so the names are sorted. std::string compares bytes as
  // unsigned, which puts 8Ah behind the digits.
  std::sort(names.begin(), names.end());
  // What ChangeVolume leaves: 1 is deleted, 2 is now 12, 3 moved into the Shift-JIS directory, and
  // that directory moved in here. "." and ".." are not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"12.KPX", "4.KPX", "5.KPX", "6.KPX", "7.KPX",
                                             kSjisDirectory}));
}

// fsck.fat -n on the volume cut out of `image` at `offset`, and each ASCII-named
// file of `model` read by mcopy with the expected bytes.
// fsck.fat checks no volume of 256-byte sectors: `fsck` false leaves it out.
void CheckWithTools(const std::string& image, std::uint64_t offset, std::uint64_t bytes,
                    const std::map<std::string, Bytes>& model, const ImageDir& dir,
                    bool fsck = true) {
  const Bytes whole = ReadBytes(image);
  ASSERT_GE(whole.size(), offset + bytes);
  const std::string cut = dir / "cut.img";
  // fsck.fat takes a volume that starts at byte 0 of its file; mtools instead finds it by the byte
  // offset after "@@".
  WriteBytes(cut, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                        whole.begin() + static_cast<std::ptrdiff_t>(offset + bytes)));
  std::string output;
  if (fsck) {
    EXPECT_EQ(RunCommand(FindTool("fsck.fat") + " -n " + Quote(cut), &output), 0) << output;
  }
  const std::string at = Quote(image + "@@" + std::to_string(offset));
  EXPECT_EQ(RunCommand(FindTool("mdir") + " -i " + at + " ::/DATA", &output), 0) << output;
  // mdir prints the name padded to eight columns, a space and then the extension, hence seven
  // spaces after "12".
  EXPECT_NE(output.find("12       KPX"), std::string::npos) << output;
  for (const auto& [path, expected] : model) {
    if (path.find('\x8A') != std::string::npos) continue;  // mtools would recode the name
    // copy.bin serves all files in turn; -n lets mcopy write over it without asking.
    const std::string copy = dir / "copy.bin";
    ASSERT_EQ(
        RunCommand(FindTool("mcopy") + " -n -i " + at + " ::/" + path + " " + Quote(copy), &output),
        0)
        << path << ": " << output;
    EXPECT_EQ(ReadBytes(copy), expected) << path;
  }
}

std::string Mkfs() { return FindTool("mkfs.fat"); }

// A hard disk of 24 MiB with a PC-98 table of two partitions: FAT16 in the
// first, FAT12 in the second, both of `sector_size`-byte sectors.
bool MakePartitionedDisk(const std::string& path, std::uint32_t sector_size) {
  const std::string quoted = Quote(path);
  if (RunCommand("truncate -s 24M " + quoted) != 0) return false;
  if (RunCommand(FindTool("parted") + " -s " + quoted +
                 " mklabel pc98 mkpart primary fat16 1MiB 12MiB mkpart primary fat16 12MiB "
                 "23MiB") != 0) {
    return false;
  }
  // mkfs.fat counts --offset in sectors and the size in KiB: 1 MiB is sector 2048 at 512 bytes,
  // and 11 * 1024 fills the 11 MiB. The cluster count must suit the FAT kind: with 2048-byte
  // sectors the first volume has at most 5632 clusters, still above the 4085 that FAT16 needs, and
  // 8 KiB clusters give the second at most 1408, few enough for FAT12.
  const std::string size = " -S " + std::to_string(sector_size);
  // One sector a cluster for FAT16, 8 KiB clusters for FAT12.
  return RunCommand(Mkfs() + " -F 16 -s 1" + size + " --offset " +
                    std::to_string((1 << 20) / sector_size) + " " + quoted + " " +
                    std::to_string(11 * 1024)) == 0 &&
         RunCommand(Mkfs() + " -F 12 -s " + std::to_string(8192 / sector_size) + size +
                    " --offset " + std::to_string((12 << 20) / sector_size) + " " + quoted + " " +
                    std::to_string(11 * 1024)) == 0;
}

class PartitionedDiskTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PartitionedDiskTest, ChangesPassFsckAndMtools) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  const std::uint32_t sector_size = GetParam();
  ImageDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_TRUE(MakePartitionedDisk(image, sector_size));
  for (int partition : {1, 2}) {
    SCOPED_TRACE("partition " + std::to_string(partition));
    std::map<std::string, Bytes> model;
    {
      // The block closes the drive before the image is opened again and read by the tools.
      ImageDrive drive;
      ImageStatus status = OpenImageDrive({image, partition}, true, &drive);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(drive.volume->layout().fat_bits, partition == 1 ? 16 : 12);
      EXPECT_EQ(drive.volume->layout().bytes_per_sector, sector_size);
      ChangeVolume(*drive.volume, &model);
    }
    ImageDrive again;
    ASSERT_TRUE(OpenImageDrive({image, partition}, false, &again).ok());
    ExpectFiles(*again.volume, model);
    const std::uint64_t offset = (partition == 1 ? 1u : 12u) << 20;
    CheckWithTools(image, offset, 11u << 20, model, dir);
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionedDiskTest, ::testing::Values(512, 1024, 2048));

// A 2HD floppy: 1,232 sectors of 1,024 bytes, FAT12.
constexpr std::uint64_t kFloppyBytes = 1232 * 1024;

// Clusters are one sector, so cluster_bytes is 1024 in the floppy tests; -r 192 makes a root
// directory of 192 * 32 bytes, six sectors.
bool MakeFloppy(const std::string& path) {
  return RunCommand("truncate -s " + std::to_string(kFloppyBytes) + " " + Quote(path)) == 0 &&
         RunCommand(Mkfs() + " -F 12 -S 1024 -s 1 -r 192 -M 0xFE " + Quote(path)) == 0;
}

// The floppy's sectors in a D88 file: 154 tracks of 8 sectors.
Bytes ToD88(const Bytes& raw) {
  // Track offsets start at 20h, four bytes each: the 2B0h bytes have room for 164, and those past
  // the 154 in use stay 0.
  Bytes file(0x2B0, 0);
  file[0x1B] = 0x20;
  for (std::uint32_t t = 0; t < 154; ++t) {
    // The size so far is where this track starts: 688 for track 0, then 8 * (16 + 1024) = 8320
    // more for each one, so 9008 for track 1.
    Put32(&file[0x20 + 4 * t], static_cast<std::uint32_t>(file.size()));
    for (std::uint32_t r = 1; r <= 8; ++r) {
      // Cylinder, head, sector from 1, and the length code: 128 << 3 is 1024 bytes.
      unsigned char header[16] = {static_cast<unsigned char>(t / 2),
                                  static_cast<unsigned char>(t % 2), static_cast<unsigned char>(r),
                                  3};
      Put16(&header[4], 8);
      Put16(&header[14], 1024);
      file.insert(file.end(), header, header + 16);
      // Tracks take the two heads in turn, as the raw image does: track 1, sector 1 is raw sector
      // 8, at byte 8192.
      const std::size_t at = (std::size_t{t} * 8 + r - 1) * 1024;
      file.insert(file.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                  raw.begin() + static_cast<std::ptrdiff_t>(at + 1024));
    }
  }
  Put32(&file[0x1C], static_cast<std::uint32_t>(file.size()));
  return file;
}

// Undoes ToD88 by the file's own track table. It takes the sectors in stored order and skips each
// 16-byte header, which works because the sectors of a track lie as ToD88 laid them down, from 1
// to 8.
Bytes FromD88(const Bytes& file) {
  Bytes raw;
  for (std::uint32_t t = 0; t < 154; ++t) {
    const std::size_t track = Get32(&file[0x20 + 4 * t]);
    for (std::uint32_t r = 0; r < 8; ++r) {
      const std::size_t at = track + r * (16 + 1024) + 16;
      raw.insert(raw.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 1024));
    }
  }
  return raw;
}

// The geometry has to agree with the data: 8 sectors * 2 heads * 77 cylinders is 1232 sectors,
// which at 1024 bytes is the raw size. The data starts at 4096, as the field at 8 says.
Bytes WithFdiHeader(const Bytes& raw) {
  Bytes file(4096, 0);
  Put32(&file[4], 0x90);
  Put32(&file[8], 4096);
  Put32(&file[12], static_cast<std::uint32_t>(raw.size()));
  Put32(&file[16], 1024);
  Put32(&file[20], 8);
  Put32(&file[24], 2);
  Put32(&file[28], 77);
  file.insert(file.end(), raw.begin(), raw.end());
  return file;
}

TEST(FloppyTest, RawFdiAndD88FloppiesPassFsckAndMtools) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "mdir", "mcopy");
  ImageDir dir;
  const std::string raw = dir / "disk.tfd";
  ASSERT_TRUE(MakeFloppy(raw));
  const Bytes blank = ReadBytes(raw);
  struct Case {
    std::string name;
    ImageKind kind;
    Bytes file;
  } cases[] = {
      {"disk.hdm", ImageKind::kRaw, blank},
      {"disk.fdi", ImageKind::kFdi, WithFdiHeader(blank)},
      {"disk.d88", ImageKind::kD88, ToD88(blank)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteBytes(path, c.file);
    std::map<std::string, Bytes> model;
    {
      ImageDrive drive;
      ImageStatus status = OpenImageDrive(ParseImageSpec(path), true, &drive);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(drive.disk->kind(), c.kind);
      EXPECT_EQ(drive.volume->layout().fat_bits, 12);
      EXPECT_EQ(drive.volume->layout().total_sectors, 1232u);
      ChangeVolume(*drive.volume, &model);
      ExpectFiles(*drive.volume, model);
    }
    // The floppy's sectors as a raw image for the tools.
    Bytes file = ReadBytes(path);
    Bytes sectors = c.kind == ImageKind::kD88   ? FromD88(file)
                    : c.kind == ImageKind::kFdi ? Bytes(file.begin() + 4096, file.end())
                                                : file;
    const std::string plain = dir / "plain.img";
    WriteBytes(plain, sectors);
    CheckWithTools(plain, 0, kFloppyBytes, model, dir);
  }
}

TEST(HardDiskHeaderTest, HdiAndNhdPartitionsPassFsck) {
  DOROZOV_NEED_TOOLS("mkfs.fat", "fsck.fat", "parted", "mdir", "mcopy");
  ImageDir dir;
  const std::string raw = dir / "disk.img";
  ASSERT_TRUE(MakePartitionedDisk(raw, 512));
  const Bytes disk = ReadBytes(raw);
  // The partition tool's geometry: 4 heads of 32 sectors.
  const std::uint32_t cylinders = static_cast<std::uint32_t>(disk.size() / (128 * 512));
  // The geometry must cover the disk: 24 MiB / (128 * 512) is 384 cylinders, and 384 * 4 * 32
  // sectors of 512 bytes are 24 MiB again. This header holds the values in 32 bits each; the NHD
  // one below holds heads, sectors and sector size in 16.
  Bytes hdi(4096, 0);
  Put32(&hdi[8], 4096);
  Put32(&hdi[12], static_cast<std::uint32_t>(disk.size()));
  Put32(&hdi[16], 512);
  Put32(&hdi[20], 32);
  Put32(&hdi[24], 4);
  Put32(&hdi[28], cylinders);
  Bytes nhd(512, 0);
  const std::string signature = "T98HDDIMAGE.R0";
  std::copy(signature.begin(), signature.end(), nhd.begin());
  Put32(&nhd[0x110], 512);
  Put32(&nhd[0x114], cylinders);
  Put16(&nhd[0x118], 4);
  Put16(&nhd[0x11A], 32);
  Put16(&nhd[0x11C], 512);
  for (const auto& [name, header] : {std::pair{"disk.hdi", hdi}, std::pair{"disk.nhd", nhd}}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    Bytes file = header;
    file.insert(file.end(), disk.begin(), disk.end());
    WriteBytes(path, file);
    std::map<std::string, Bytes> model;
    {
      ImageDrive drive;
      ImageStatus status = OpenImageDrive(ParseImageSpec(path + "#2"), true, &drive);
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(drive.volume->layout().fat_bits, 12);
      ChangeVolume(*drive.volume, &model);
    }
    const std::string plain = dir / "plain.img";
    const Bytes changed = ReadBytes(path);
    // Each header is cut by its own length, 4096 or 512, so the partition starts at 12 MiB in
    // either plain image.
    WriteBytes(plain,
               Bytes(changed.begin() + static_cast<std::ptrdiff_t>(header.size()), changed.end()));
    CheckWithTools(plain, 12u << 20, 11u << 20, model, dir);
    // The first partition was not touched.
    const Bytes after = ReadBytes(plain);
    // The first 12 MiB take in the partition table too, which must also be as it was.
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + (12 << 20), after.begin()));
  }
}

TEST(SmallSectorTest, VolumeOf256ByteSectorsReadByMtools) {
  DOROZOV_NEED_TOOLS("mdir", "mcopy");
  ImageDir dir;
  const std::string path = dir / "sasi.hdi";
  WriteBytes(path, dorozov::testing::SmallSectorDisk());
  std::map<std::string, Bytes> model;
  {
    ImageDrive drive;
    ImageStatus status = OpenImageDrive(ParseImageSpec(path), true, &drive);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(drive.disk->sector_size(), 256u);
    EXPECT_EQ(drive.volume->layout().bytes_per_sector, 256u);
    EXPECT_EQ(drive.volume->layout().fat_bits, 12);
    ChangeVolume(*drive.volume, &model);
  }
  ImageDrive again;
  ASSERT_TRUE(OpenImageDrive(ParseImageSpec(path), false, &again).ok());
  ExpectFiles(*again.volume, model);
  const Bytes file = ReadBytes(path);
  const std::string plain = dir / "plain.img";
  WriteBytes(plain, Bytes(file.begin() + 4096, file.end()));
  // 8 * 33 sectors of 256 bytes make a cylinder of 67584 bytes: the volume starts at cylinder 1
  // and is 32 cylinders long, 2162688 bytes.
  CheckWithTools(plain, 8 * 33 * 256, 32 * 8 * 33 * 256, model, dir, false);
  // Without its header the disk is raw: its sector size and geometry are
  // found from where the table's entry finds a volume (no geometry of
  // 512-byte sectors puts cylinder 1 where this one starts).
  ImageDrive raw;
  const ImageStatus status = OpenImageDrive(ParseImageSpec(plain), false, &raw);
  ASSERT_TRUE(status.ok()) << status.message();
  ExpectFiles(*raw.volume, model);
}

// A FAT12 floppy in memory, with two files written by the library, and the
// offsets where its structures lie.
struct SmallVolume {
  Bytes bytes;
  FatLayout layout;
};

SmallVolume MakeSmallVolume(const ImageDir& dir) {
  SmallVolume small;
  const std::string path = dir / "small.img";
  EXPECT_TRUE(MakeFloppy(path));
  auto store = std::make_unique<MemoryImageStore>("small.img", ReadBytes(path));
  // Taken before the disk gets the store; the pointer is good as long as disk lives.
  MemoryImageStore* memory = store.get();
  std::unique_ptr<DiskImage> disk;
  EXPECT_TRUE(OpenDiskImage(std::move(store), &disk).ok());
  std::unique_ptr<FatVolume> volume;
  EXPECT_TRUE(FatVolume::Open(*disk, {0, disk->byte_count(), -1}, &volume).ok());
  // With 1024-byte clusters, 3000 bytes take clusters 2 to 4 and 2000 bytes take 5 and 6; the
  // damage cases count on these numbers.
  PutFile(*volume, "A.DAT", Pattern(3000, 1));
  PutFile(*volume, "B.DAT", Pattern(2000, 2));
  small.layout = volume->layout();
  small.bytes = memory->bytes();
  return small;
}

// Two FAT12 entries share three bytes. Cluster 4 is even: byte 6, the low 12 bits of the pair.
// Cluster 3 is odd: byte 4, the high 12 bits. The other four bits belong to the neighbour and are
// kept; value must be below 1000h. Each copy gets the same change, so that the damage is not found
// merely as a difference between the FATs.
void SetFat12(Bytes& bytes, const FatLayout& layout, std::uint32_t cluster, std::uint32_t value) {
  for (std::uint32_t copy = 0; copy < layout.fat_count; ++copy) {
    unsigned char* p = &bytes[layout.fat_offset + copy * layout.fat_bytes + cluster * 3 / 2];
    std::uint32_t pair = Get16(p);
    pair = cluster % 2 == 0 ? (pair & 0xF000) | value : (pair & 0x000F) | (value << 4);
    Put16(p, pair);
  }
}

// A floppy volume opened on `bytes` in memory, the store kept for its
// counts of writes.
struct MemoryVolume {
  // Not owned: the disk holds the store, so this is good while the disk is. volume is declared
  // after disk and so goes before it, since it works on that disk.
  MemoryImageStore* store = nullptr;
  std::unique_ptr<DiskImage> disk;
  std::unique_ptr<FatVolume> volume;
  ImageStatus status;
};

MemoryVolume OpenInMemory(const std::string& name, const Bytes& bytes) {
  MemoryVolume opened;
  auto store = std::make_unique<MemoryImageStore>(name, bytes);
  opened.store = store.get();
  opened.status = OpenDiskImage(std::move(store), &opened.disk);
  // status is that of the step that failed, or of the last one.
  if (opened.status.ok()) {
    opened.status =
        FatVolume::Open(*opened.disk, {0, opened.disk->byte_count(), -1}, &opened.volume);
  }
  return opened;
}

// Opening must notice each damage: EIO, the image's name in the message, and not one write.
TEST(DamagedVolumeTest, RefusedBeforeAnyWrite) {
  DOROZOV_NEED_TOOLS("mkfs.fat");
  ImageDir dir;
  const SmallVolume small = MakeSmallVolume(dir);
  const FatLayout& l = small.layout;
  const std::size_t a_entry = l.root_offset;       // A.DAT, clusters 2-4
  const std::size_t b_entry = l.root_offset + 32;  // B.DAT, clusters 5-6
  // The cases change clusters by number, so the numbers are made sure of first. Byte 26 of an
  // entry is its first cluster, 28 its size and 11 its attributes.
  ASSERT_EQ(Get16(&small.bytes[a_entry + 26]), 2);
  ASSERT_EQ(Get16(&small.bytes[b_entry + 26]), 5);
  // Each case damages a fresh copy. The chain 2, 3, 4 of A.DAT is bent back to 2, out of the
  // volume, or into a free cluster; a size of 5000 goes beyond its three clusters, which hold 3072
  // bytes; F00h is 3840, far past the last cluster of a disk of 1232 sectors; and 'a' over the B
  // makes a second A.DAT, as case does not count.
  struct Case {
    std::string what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"a chain that loops", [&](Bytes& b) { SetFat12(b, l, 4, 2); }},
      {"a chain that leaves the volume",
       [&](Bytes& b) { SetFat12(b, l, 3, l.last_cluster() + 1); }},
      {"a chain into a free cluster", [&](Bytes& b) { SetFat12(b, l, 3, 0); }},
      {"a FAT unlike its copy", [&](Bytes& b) { b[l.fat_offset + l.fat_bytes + 5] ^= 1; }},
      {"an entry outside the volume", [&](Bytes& b) { Put16(&b[b_entry + 26], 0xF00); }},
      {"a size beyond the chain", [&](Bytes& b) { Put32(&b[a_entry + 28], 5000); }},
      {"two files sharing clusters",
       [&](Bytes& b) {
         // B.DAT now starts at 3 and runs 3, 4: two clusters, which fit its 2000 bytes, so its own
         // chain and size look right.
         Put16(&b[b_entry + 26], 3);
         Put32(&b[b_entry + 28], 2000);
       }},
      {"one name twice", [&](Bytes& b) { b[b_entry] = 'a'; }},
      {"a directory without a cluster",
       [&](Bytes& b) {
         // 10h makes the entry a directory, which unlike an empty file needs a cluster.
         b[b_entry + 11] = 0x10;
         Put16(&b[b_entry + 26], 0);
       }},
  };
  for (const Case& c : cases) {
    Bytes bytes = small.bytes;
    c.damage(bytes);
    const MemoryVolume opened = OpenInMemory("damaged.img", bytes);
    const ImageStatus& status = opened.status;
    EXPECT_EQ(status.error_number(), EIO) << c.what;
    EXPECT_NE(status.message().find("damaged.img"), std::string::npos) << status.message();
    EXPECT_EQ(opened.store->writes(), 0) << c.what;
  }
}

// A removed file's clusters stay taken until its entry's removal is on the
// disk: the delete writes only the entry; the sync puts it on the disk, then
// writes both FAT copies with the clusters freed, and syncs again.
TEST(VolumeOrderTest, DeleteFreesClustersOnlyAfterTheEntrysRemovalIsSynced) {
  DOROZOV_NEED_TOOLS("mkfs.fat");
  ImageDir dir;
  const SmallVolume small = MakeSmallVolume(dir);
  MemoryVolume opened = OpenInMemory("order.img", small.bytes);
  ASSERT_TRUE(opened.status.ok()) << opened.status.message();
  MemoryImageStore* memory = opened.store;
  FatVolume* volume = opened.volume.get();
  const std::uint32_t free_before = volume->free_clusters();
  const FatLayout& l = small.layout;
  const auto& log = memory->write_log();
  ASSERT_TRUE(volume->Delete("A.DAT").ok());
  // The reason for the wait: if the clusters went to a new file while the disk still had the old
  // entry, a stop then would leave two files on the same clusters.
  EXPECT_EQ(volume->free_clusters(), free_before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, l.root_offset);
  EXPECT_EQ(memory->bytes()[l.root_offset], 0xE5);
  EXPECT_EQ(memory->syncs(), 0);

  ASSERT_TRUE(volume->Sync().ok());
  EXPECT_EQ(volume->free_clusters(), free_before + 3);
  ASSERT_EQ(log.size(), 1u + l.fat_count);
  for (std::uint32_t copy = 0; copy < l.fat_count; ++copy) {
    EXPECT_EQ(log[1 + copy].first, l.fat_offset + copy * l.fat_bytes);
  }
  // One sync between the entry and the FAT, one after the FAT.
  EXPECT_EQ(memory->syncs(), 2);
  // Both FAT copies equal.
  const Bytes& after = memory->bytes();
  EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(l.fat_offset),
                         after.begin() + static_cast<std::ptrdiff_t>(l.fat_offset + l.fat_bytes),
                         after.begin() + static_cast<std::ptrdiff_t>(l.fat_offset + l.fat_bytes)));
}

TEST(VolumeOrderTest, GrowingWritesDataThenFatThenEntry) {
  DOROZOV_NEED_TOOLS("mkfs.fat");
  ImageDir dir;
  const SmallVolume small = MakeSmallVolume(dir);
  MemoryVolume opened = OpenInMemory("grow.img", small.bytes);
  ASSERT_TRUE(opened.status.ok()) << opened.status.message();
  const FatLayout& l = small.layout;
  int handle;
  ASSERT_TRUE(opened.volume->OpenFile("B.DAT", &handle).ok());
  const std::size_t before = opened.store->write_log().size();
  // From 2000 to 5072 bytes: five clusters where there were two, so the FAT must change.
  ASSERT_TRUE(opened.volume->Write(handle, 2000, Pattern(3 * l.cluster_bytes, 4)).ok());
  std::vector<std::string> kinds;
  for (std::size_t k = before; k < opened.store->write_log().size(); ++k) {
    const std::uint64_t at = opened.store->write_log()[k].first;
    // The FATs come first on the disk, then the root directory, then the data, so two borders tell
    // the kind of a write.
    const std::string kind = at >= l.data_offset ? "data" : at >= l.root_offset ? "entry" : "fat";
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  // In this order a stop halfway leaves the old entry with its old size, and not a size or chain
  // that reaches into unwritten clusters.
  EXPECT_EQ(kinds, (std::vector<std::string>{"data", "fat", "entry"}));
  Bytes expected = Pattern(2000, 2);
  const Bytes added = Pattern(3 * l.cluster_bytes, 4);
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(GetFile(*opened.volume, "B.DAT"), expected);
}

TEST(VolumeOrderTest, FullVolumeChangesNothing) {
  DOROZOV_NEED_TOOLS("mkfs.fat");
  ImageDir dir;
  const SmallVolume small = MakeSmallVolume(dir);
  MemoryVolume opened = OpenInMemory("full.img", small.bytes);
  ASSERT_TRUE(opened.status.ok()) << opened.status.message();
  MemoryImageStore* memory = opened.store;
  FatVolume* volume = opened.volume.get();
  int handle;
  ASSERT_TRUE(volume->OpenFile("B.DAT", &handle).ok());
  const int writes = memory->writes();
  // As many bytes as the whole floppy, more than its data area can hold.
  const Bytes big(kFloppyBytes, 1);
  EXPECT_EQ(volume->Write(handle, 0, big).error_number(), ENOSPC);
  EXPECT_EQ(memory->writes(), writes);
  // The write began at 0, so even the bytes that would fit the clusters B.DAT has must be
  // untouched.
  EXPECT_EQ(GetFile(*volume, "B.DAT"), Pattern(2000, 2));
}

TEST(ShiftJisNameTest, TrailBytes5ChStoredAndFoundAsTheyAre) {
  DOROZOV_NEED_TOOLS("mkfs.fat");
  ImageDir dir;
  const std::string path = dir / "sjis.img";
  ASSERT_TRUE(MakeFloppy(path));
  // ソフト表 and 表.KPX: trail bytes 5Ch, and 74h that is no letter t.
  const std::string directory = "\x83\x5C\x83\x74\x83\x67\x95\x5C";
  const std::string file = directory + "/\x95\x5C.kpx";
  {
    ImageDrive drive;
    ASSERT_TRUE(OpenImageDrive(ParseImageSpec(path), true, &drive).ok());
    ASSERT_TRUE(drive.volume->MakeDirectory(directory).ok());
    PutFile(*drive.volume, file, Pattern(5000, 3));
  }
  ImageDrive drive;
  ASSERT_TRUE(OpenImageDrive(ParseImageSpec(path), false, &drive).ok());
  EXPECT_EQ(GetFile(*drive.volume, file), Pattern(5000, 3));
  FatEntry entry;
  // Put in as .kpx and found as .KPX: the extension's letters match in either case, while the
  // trail bytes of the name stay as they are.
  EXPECT_EQ(drive.volume->Stat(directory + "/\x95\x5C.KPX", &entry).error_number(), 0);
  // ｿﾌﾄ (83h as a letter would be): no such name.
  EXPECT_EQ(drive.volume->Stat("\x83\x7C\x83\x74\x83\x67\x95\x5C", &entry).error_number(), ENOENT);
  const Bytes bytes = ReadBytes(path);
  const FatLayout& l = drive.volume->layout();
  // Entry 0 of the root: the eight bytes as given, then an extension of three spaces.
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(l.root_offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(l.root_offset + 11)),
            directory + "   ");
}

TEST(ImageLockTest, SecondRunIsRefused) {
  ImageDir dir;
  const std::string path = dir / "lock.img";
  WriteBytes(path, Bytes(4096, 0));
  std::unique_ptr<ImageStore> first;
  std::unique_ptr<ImageStore> second;
  ASSERT_TRUE(OpenImageFile(path, true, &first).ok());
  ASSERT_TRUE(OpenImageFile(path, true, &second).ok());
  // flock belongs to the open file, not the process, so two opens in one process can stand for two
  // runs.
  ASSERT_TRUE(first->Lock().ok());
  const ImageStatus refused = second->Lock();
  EXPECT_EQ(refused.error_number(), EWOULDBLOCK);
  EXPECT_NE(refused.message().find("lock.img"), std::string::npos);
  first.reset();
  EXPECT_TRUE(second->Lock().ok());
}

}  // namespace
}  // namespace dorozov::image
