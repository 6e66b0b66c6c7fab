// Names, containers and partition tables, on images built in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "image/disk_image.h"
#include "image/fat_name.h"
#include "image/image_drive.h"
#include "image/little_endian.h"
#include "image/memory_image_store.h"
#include "image/partition_table.h"

namespace dorozov::image {
namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the padding spaces, so a comparison covers the whole stored field and not just the visible
// name.
std::string Stored(const ShortName& name) { return std::string(name.begin(), name.end()); }

TEST(FatNameTest, NamesAsDosStoresThem) {
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {"files.dat", "FILES   DAT"},
      {"1.KPX", "1       KPX"},
      {"RENALL", "RENALL     "},
      // ソフト: trail bytes 5Ch and 74h kept, not taken for a backslash or a letter.
      {"\x83\x5C\x83\x74\x83\x67",
       "\x83\x5C\x83\x74\x83\x67  "
       "   "},
      // ａ (82h 81h) and a trail byte in the range of ASCII lower case (82h 61h).
      {"\x82\x61x.t", "\x82\x61X     T  "},
      {"\xE5X.DAT", "\x05X      DAT"},
  };
  for (const Case& c : cases) {
    ShortName name;
    // An ASSERT, because `name` holds nothing to compare when the conversion fails.
    ASSERT_TRUE(ToShortName(c.name, &name).ok()) << c.name;
    EXPECT_EQ(Stored(name), c.stored) << c.name;
  }
  // A first byte of E5h would mark the entry deleted, so it is stored as 05h; this checks that
  // reading the name back restores it.
  ShortName e5;
  ASSERT_TRUE(ToShortName("\xE5X.DAT", &e5).ok());
  EXPECT_EQ(FromShortName(e5), "\xE5X.DAT");
}

TEST(FatNameTest, RefusesWhatDosRefuses) {
  // The less obvious ones: 83h alone is a Shift-JIS lead byte without its trail, also at the end
  // of an extension, and seven digits plus a two-byte character make nine bytes where eight fit.
  for (const std::string name : {"", ".", "..", "NINECHARS.DAT", "A.LONG", "A.B.C", "A B", "A*",
                                 "A?.DAT", "A+B", "\x83", "1234567\x83\x5C.DAT", "A.B\x83"}) {
    ShortName out;
    const ImageStatus status = ToShortName(name, &out);
    EXPECT_EQ(status.error_number(), EINVAL) << name;
  }
}

TEST(FatNameTest, MatchesAsciiCapitalsOnly) {
  ShortName wanted;
  ASSERT_TRUE(ToShortName("data.kpx", &wanted).ok());
  ShortName stored;
  // Copied in as raw bytes, since ToShortName would store capitals and leave no lower case to
  // match.
  std::string lower = "data    kpx";
  std::copy(lower.begin(), lower.end(), stored.begin());
  EXPECT_TRUE(ShortNameMatches(stored, wanted));
  // A trail byte 61h is not the letter a: 82h 61h does not match 82h 41h.
  ShortName sjis_a;
  ASSERT_TRUE(ToShortName("\x82\x61.T", &sjis_a).ok());
  ShortName sjis_other;
  ASSERT_TRUE(ToShortName("\x82\x41.T", &sjis_other).ok());
  EXPECT_FALSE(ShortNameMatches(sjis_a, sjis_other));
  EXPECT_TRUE(ShortNameMatches(sjis_a, sjis_a));
}

// A disk of `sectors` sectors of `size` bytes, each filled with its number.
Bytes NumberedDisk(std::uint32_t size, std::uint32_t sectors) {
  // Numbers start at 1 so that the first sector differs from zero fill. They are kept in one byte
  // and would repeat past 255 sectors; the largest disk here has 136.
  Bytes disk(std::size_t{size} * sectors);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::fill_n(disk.begin() + static_cast<std::ptrdiff_t>(s) * size, size,
                static_cast<unsigned char>(s + 1));
  }
  return disk;
}

// Puts the fields at the offsets ReadGeometryHeader reads. The first four bytes stay zero, which
// IsGeometryHeader requires.
Bytes GeometryHeader(std::uint32_t size, std::uint32_t per_track, std::uint32_t heads,
                     std::uint32_t cylinders, std::uint32_t header = 4096) {
  Bytes head(header, 0);
  Put32(&head[4], 0x90);
  Put32(&head[8], header);
  // The data size agrees with the geometry by construction; a test wanting a disagreement
  // overwrites this field afterwards.
  Put32(&head[12], size * per_track * heads * cylinders);
  Put32(&head[16], size);
  Put32(&head[20], per_track);
  Put32(&head[24], heads);
  Put32(&head[28], cylinders);
  return head;
}

Bytes NhdHeader(std::uint32_t size, std::uint32_t per_track, std::uint32_t heads,
                std::uint32_t cylinders) {
  Bytes head(512, 0);
  const std::string signature = "T98HDDIMAGE.R0";
  // The copy stops before the signature's NUL; the zero fill supplies it, and IsNhdHeader needs
  // it.
  std::copy(signature.begin(), signature.end(), head.begin());
  Put32(&head[0x110], 512);
  Put32(&head[0x114], cylinders);
  Put16(&head[0x118], heads);
  Put16(&head[0x11A], per_track);
  Put16(&head[0x11C], size);
  return head;
}

// A D88 disk of `tracks` tracks of `per_track` sectors holding `disk`, the
// sectors of each track stored in the order `order` gives (numbers from 1).
Bytes D88Disk(const Bytes& disk, std::uint32_t size, std::uint32_t per_track, std::uint32_t tracks,
              const std::vector<int>& order) {
  // The header is 20h bytes plus a table of four-byte track offsets: 2B0h leaves room for (688 -
  // 32) / 4 = 164 tracks.
  Bytes file(0x2B0, 0);
  file[0x1B] = 0x20;
  // The code is the power of two over 128 bytes: 256 gives 1, 512 gives 2, 1024 gives 3.
  std::uint32_t size_code = 0;
  while ((128u << size_code) < size) ++size_code;
  for (std::uint32_t t = 0; t < tracks; ++t) {
    // Must be recorded before the track's sectors are appended, while the file's size is still the
    // place of its first sector header.
    Put32(&file[0x20 + 4 * t], static_cast<std::uint32_t>(file.size()));
    for (const int r : order) {
      unsigned char header[16] = {};
      // Tracks alternate between two sides, so track 3 is cylinder 1, head 1.
      header[0] = static_cast<unsigned char>(t / 2);
      header[1] = static_cast<unsigned char>(t % 2);
      header[2] = static_cast<unsigned char>(r);
      header[3] = static_cast<unsigned char>(size_code);
      Put16(&header[4], per_track);
      Put16(&header[14], size);
      file.insert(file.end(), header, header + 16);
      // The data is chosen by sector number, not by place in `order`, so reordering changes only
      // where a sector is stored. For track 1, sector 3, with 8 sectors of 1024 bytes, it starts
      // at (8 + 3 - 1) * 1024 = 10240.
      const std::size_t at = (std::size_t{t} * per_track + static_cast<std::size_t>(r) - 1) * size;
      file.insert(file.end(), disk.begin() + static_cast<std::ptrdiff_t>(at),
                  disk.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
  }
  // The total size is known only once every track has been appended.
  Put32(&file[0x1C], static_cast<std::uint32_t>(file.size()));
  return file;
}

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The pointer given through `store` is taken before ownership moves to the image, and is good only
// while that image lives.
ImageStatus Open(const std::string& name, Bytes bytes, std::unique_ptr<DiskImage>* out,
                 MemoryImageStore** store = nullptr) {
  auto memory = std::make_unique<MemoryImageStore>(name, std::move(bytes));
  if (store != nullptr) *store = memory.get();
  return OpenDiskImage(std::move(memory), out);
}

TEST(DiskImageTest, ContainersToldByTheirHeader) {
  // 32 sectors of 1024 bytes. As a raw image the same bytes count as 32768 / 512 = 64 sectors,
  // there being no boot sector to give another size.
  const Bytes disk = NumberedDisk(1024, 2 * 2 * 8);
  // 4 heads of 17 sectors over 2 cylinders: 136 sectors of 256 bytes.
  const Bytes hard = NumberedDisk(256, 4 * 17 * 2);
  struct Case {
    std::string name;
    Bytes file;
    ImageKind kind;
    std::uint32_t size;
    std::uint64_t count;
    std::uint32_t heads, per_track;
  } cases[] = {
      {"a.img", disk, ImageKind::kRaw, 512, disk.size() / 512, 0, 0},
      {"a.fdi", Joined(GeometryHeader(1024, 8, 2, 2), disk), ImageKind::kFdi, 1024, 32, 2, 8},
      {"a.hdi", Joined(GeometryHeader(256, 17, 4, 2), hard), ImageKind::kHdi, 256, 136, 4, 17},
      {"a.nhd", Joined(NhdHeader(256, 17, 4, 2), hard), ImageKind::kNhd, 256, 136, 4, 17},
      {"a.d88", D88Disk(disk, 1024, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8}), ImageKind::kD88, 1024, 32, 2,
       8},
      // Sectors stored out of order are read by their numbers.
      {"b.d88", D88Disk(disk, 1024, 8, 4, {3, 1, 8, 2, 7, 4, 6, 5}), ImageKind::kD88, 1024, 32, 2,
       8},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DiskImage> image;
    const ImageStatus status = Open(c.name, c.file, &image);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.message();
    EXPECT_EQ(image->kind(), c.kind) << c.name;
    EXPECT_EQ(image->sector_size(), c.size) << c.name;
    EXPECT_EQ(image->sector_count(), c.count) << c.name;
    EXPECT_EQ(image->geometry().heads, c.heads) << c.name;
    EXPECT_EQ(image->geometry().sectors_per_track, c.per_track) << c.name;
    // The .hdi and .nhd cases wrap the 256-byte disk, the others the 1024-byte one.
    const Bytes& inside = c.kind == ImageKind::kHdi || c.kind == ImageKind::kNhd ? hard : disk;
    Bytes read(inside.size());
    // One read over the whole disk crosses every sector and track border, so a sector taken from
    // the wrong place shows up as a wrong number.
    ASSERT_TRUE(image->ReadBytes(0, read).ok()) << c.name;
    EXPECT_EQ(read, inside) << c.name;
  }
}

TEST(DiskImageTest, D88WritesGoBehindEachSectorHeader) {
  const Bytes disk = NumberedDisk(1024, 2 * 8);
  std::unique_ptr<DiskImage> image;
  MemoryImageStore* store;
  ASSERT_TRUE(
      Open("w.d88", D88Disk(disk, 1024, 8, 2, {2, 1, 3, 4, 5, 6, 7, 8}), &image, &store).ok());
  // Bytes 1000 to 1100 straddle sectors 1 and 2 of track 0, stored second and first.
  Bytes data(100, 0xAB);
  // The 100 bytes split into 24 at the end of sector 1 (1000 to 1023) and 76 at the start of
  // sector 2 (0 to 75).
  ASSERT_TRUE(image->WriteBytes(1000, data).ok());
  const Bytes& file = store->bytes();
  const std::size_t second_data = 0x2B0 + 16;  // sector 2 comes first
  const std::size_t first_data = 0x2B0 + 16 + 1024 + 16;
  // The bytes next to the written range, 999 here and 76 in the second sector, must still hold
  // their sector's number.
  EXPECT_EQ(file[first_data + 999], 1);
  EXPECT_EQ(file[first_data + 1000], 0xAB);
  EXPECT_EQ(file[first_data + 1023], 0xAB);
  EXPECT_EQ(file[second_data + 0], 0xAB);
  EXPECT_EQ(file[second_data + 75], 0xAB);
  EXPECT_EQ(file[second_data + 76], 2);
  // The sector headers are as they were.
  EXPECT_EQ(file[0x2B0 + 2], 2);
  EXPECT_EQ(Get16(&file[0x2B0 + 14]), 1024);
  EXPECT_EQ(file[first_data - 16 + 2], 1);
}

TEST(DiskImageTest, HeadersThatDoNotHoldTogetherAreRefused) {
  const Bytes disk = NumberedDisk(1024, 2 * 2 * 8);
  Bytes short_data = GeometryHeader(1024, 8, 2, 2);
  // The geometry gives 32 * 1024 = 32768 bytes, so 1000 contradicts it.
  Put32(&short_data[12], 1000);
  // 32 sectors of 300 bytes would fit in the file, so only the sector size can be the reason for
  // refusal.
  Bytes odd_size = NhdHeader(300, 8, 2, 2);
  Bytes mixed = D88Disk(disk, 1024, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  Put16(&mixed[0x2B0 + 14], 512);  // first sector 512 bytes, the others 1024
  // The size code is changed with the length, since 128 << 2 is 512; the sector agrees with itself
  // and differs only from its neighbours.
  mixed[0x2B0 + 3] = 2;
  Bytes twice = D88Disk(disk, 1024, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  // Steps over the first sector's header and data to the number byte in the second sector's
  // header.
  twice[0x2B0 + 16 + 1024 + 2] = 1;  // sector 2 numbered 1
  // The two images with 3 cylinders ask for 48 sectors where 32 follow the header. The disk
  // without a header starts with bytes of 1, so its first field is not zero.
  struct Case {
    std::string name;
    Bytes file;
  } cases[] = {
      {"data.hdi", Joined(short_data, disk)},
      {"big.hdi", Joined(GeometryHeader(1024, 8, 2, 3), disk)},  // more cylinders than the file
      {"odd.nhd", Joined(odd_size, disk)},
      {"cut.nhd", Joined(NhdHeader(1024, 8, 2, 3), disk)},
      {"mixed.d88", mixed},
      {"twice.d88", twice},
      {"plain.hdi", disk},  // named .hdi, without the header
  };
  for (const Case& c : cases) {
    std::unique_ptr<DiskImage> image;
    const ImageStatus status = Open(c.name, c.file, &image);
    EXPECT_EQ(status.error_number(), EIO) << c.name;
    // The message has to name the image, so that a user with several can tell which one was
    // refused.
    EXPECT_NE(status.message().find(c.name), std::string::npos) << status.message();
  }
}

// A FAT16 boot sector for a volume of `sectors` 512-byte sectors.
Bytes BootSector(std::uint32_t sectors) {
  Bytes sector(512, 0);
  sector[0] = 0xEB;
  Put16(&sector[11], 512);
  sector[13] = 1;
  Put16(&sector[14], 1);
  sector[16] = 2;
  Put16(&sector[17], 16);
  Put16(&sector[19], sectors);
  sector[21] = 0xF8;
  Put16(&sector[22], 17);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

void PutPc98Entry(Bytes& disk, int entry, std::uint16_t start_cylinder,
                  std::uint16_t end_cylinder) {
  // The table begins in the second 512-byte sector with 32 bytes to an entry, so entry 2 is at
  // byte 576.
  unsigned char* e = &disk[512 + 32 * static_cast<std::size_t>(entry)];
  e[0] = 0xA0;
  e[1] = 0xA1;
  Put16(&e[10], start_cylinder);
  // The end cylinder belongs to the partition: 2 to 9 is 8 cylinders.
  Put16(&e[14], end_cylinder);
}

void PutMbrEntry(Bytes& disk, int entry, std::uint32_t first, std::uint32_t count) {
  // Four entries of 16 bytes fill 1BEh up to the signature at byte 510, so `entry` must be 0 to 3.
  unsigned char* e = &disk[0x1BE + 16 * static_cast<std::size_t>(entry)];
  e[4] = 0x06;
  Put32(&e[8], first);
  Put32(&e[12], count);
}

// Writes the boot sector alone; the FATs and the root directory stay zero, which is enough for
// finding partitions but not for opening the volume.
void PutVolume(Bytes& disk, std::uint64_t first_sector, std::uint32_t sectors) {
  const Bytes boot = BootSector(sectors);
  std::copy(boot.begin(), boot.end(),
            disk.begin() + static_cast<std::ptrdiff_t>(first_sector * 512));
}

// 4 heads of 32 sectors: a cylinder of 128 sectors.
constexpr std::uint32_t kCylinder = 128;

TEST(PartitionTableTest, Pc98TableBeforeTheMbr) {
  // 40 cylinders make 5120 sectors. No boot sector is put at sector 0, so the raw image keeps
  // 512-byte sectors.
  Bytes disk(40 * kCylinder * 512, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // The PC-98 table: a FAT volume in cylinders 2-9, a non-FAT entry in
  // 10-19, a FAT volume in 20-29. An MBR entry names another volume.
  PutPc98Entry(disk, 0, 2, 9);
  // No volume is put at cylinder 10, so this entry must be passed over while still counting as a
  // place in the table.
  PutPc98Entry(disk, 1, 10, 19);
  PutPc98Entry(disk, 2, 20, 29);
  PutVolume(disk, 2 * kCylinder, 8 * kCylinder);
  PutVolume(disk, 20 * kCylinder, 10 * kCylinder);
  // A valid volume that must not be reported, because the PC-98 table has already given some.
  PutMbrEntry(disk, 0, 32 * kCylinder, 4 * kCylinder);
  PutVolume(disk, 32 * kCylinder, 4 * kCylinder);

  std::unique_ptr<DiskImage> image;
  // A raw image carries no geometry, so the offsets expected below hold only if a cylinder of 128
  // sectors is arrived at without a header.
  ASSERT_TRUE(Open("pc98.img", disk, &image).ok());
  PartitionMap map;
  ASSERT_TRUE(FindFatPartitions(*image, &map).ok());
  EXPECT_EQ(map.scheme, PartitionScheme::kPc98);
  ASSERT_EQ(map.fat.size(), 2u);
  EXPECT_EQ(map.fat[0].first_byte, 2 * kCylinder * 512);
  EXPECT_EQ(map.fat[0].byte_count, 8 * kCylinder * 512);
  // The second FAT partition is the table's third entry.
  FatPartition second;
  // Partition numbers start at 1 and count FAT volumes only, while `table_entry` starts at 0 and
  // counts all entries: number 2 is entry 2, with entry 1 skipped.
  ASSERT_TRUE(LocateFatPartition(*image, 2, &second).ok());
  EXPECT_EQ(second.first_byte, 20 * kCylinder * 512);
  EXPECT_EQ(second.table_entry, 2);
  FatPartition third;
  const ImageStatus none = LocateFatPartition(*image, 3, &third);
  EXPECT_EQ(none.error_number(), ENOENT);
  EXPECT_NE(none.message().find("pc98.img#3"), std::string::npos) << none.message();

  // With the header's geometry of 8 heads of 16 sectors, the same cylinders
  // are the same sectors; with 2 heads they are others, and no volume is found there.
  std::unique_ptr<DiskImage> headed;
  // 16 * 8 is again 128 sectors to a cylinder, and 40 cylinders cover the disk exactly, as the
  // header check demands.
  ASSERT_TRUE(Open("pc98.hdi", Joined(GeometryHeader(512, 16, 8, 40), disk), &headed).ok());
  // The map is used a second time, so a count of 2 also shows that earlier results are replaced
  // and not added to.
  ASSERT_TRUE(FindFatPartitions(*headed, &map).ok());
  EXPECT_EQ(map.fat.size(), 2u);
  std::unique_ptr<DiskImage> other;
  // Cylinders of 64 sectors move the entries to sectors 128, 640 and 1280, where no boot sector
  // stands. MBR entries count sectors, not cylinders, so theirs is still found.
  ASSERT_TRUE(Open("other.hdi", Joined(GeometryHeader(512, 32, 2, 80), disk), &other).ok());
  ASSERT_TRUE(FindFatPartitions(*other, &map).ok());
  EXPECT_EQ(map.scheme, PartitionScheme::kMbr);
}

TEST(PartitionTableTest, MbrOnlyWhereThePc98TableGivesNoVolume) {
  Bytes disk(40 * kCylinder * 512, 0);
  disk[510] = 0x55;
  disk[511] = 0xAA;
  // Entry 0 is left empty, which makes the `table_entry` of 1 below a real check of the index.
  PutMbrEntry(disk, 1, 63, 1000);
  PutVolume(disk, 63, 1000);
  std::unique_ptr<DiskImage> image;
  ASSERT_TRUE(Open("mbr.img", disk, &image).ok());
  PartitionMap map;
  ASSERT_TRUE(FindFatPartitions(*image, &map).ok());
  EXPECT_EQ(map.scheme, PartitionScheme::kMbr);
  ASSERT_EQ(map.fat.size(), 1u);
  EXPECT_EQ(map.fat[0].first_byte, 63u * 512);
  EXPECT_EQ(map.fat[0].table_entry, 1);
  // A volume larger than its entry is no partition of it.
  PutVolume(disk, 63, 1001);
  // Opened again because the first image was given its own copy of the bytes and does not see the
  // change to `disk`.
  ASSERT_TRUE(Open("mbr.img", disk, &image).ok());
  ASSERT_TRUE(FindFatPartitions(*image, &map).ok());
  // The boot sector claims 1001 sectors where the entry holds 1000, so one sector too many is
  // enough to reject it.
  EXPECT_TRUE(map.fat.empty());
}

// Only digits after the hash name a partition, and all of them are taken, so #12 is twelve. A hash
// followed by other text or by nothing stays part of the path, and the partition is then 1.
TEST(ImageSpecTest, PartitionAfterTheHash) {
  struct Case {
    std::string setting;
    std::string path;
    int partition;
  } cases[] = {
      {"/x/disk.hdi", "/x/disk.hdi", 1},     {"/x/disk.hdi#2", "/x/disk.hdi", 2},
      {"/x/disk.hdi#12", "/x/disk.hdi", 12}, {"/x/a#b.img", "/x/a#b.img", 1},
      {"/x/a.img#", "/x/a.img#", 1},
  };
  for (const Case& c : cases) {
    const ImageSpec spec = ParseImageSpec(c.setting);
    EXPECT_EQ(spec.path, c.path) << c.setting;
    EXPECT_EQ(spec.partition, c.partition) << c.setting;
  }
}

}  // namespace
}  // namespace dorozov::image
