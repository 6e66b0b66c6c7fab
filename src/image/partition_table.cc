/*
 * Finds the FAT volumes in a disk image and picks one by number. FindFatPartitions tries three
 * layouts in turn: one volume starting at byte 0, a PC-98 table, then an MBR, and the first that
 * yields a volume wins. Table entries are only candidates: each must also have a boot sector that
 * parses and a volume that fits its room. LocateFatPartition runs the whole search again on each
 * call.
 */
#include "image/partition_table.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include "image/fat_boot_sector.h"
#include "image/little_endian.h"

namespace dorozov::image {
namespace {

constexpr std::uint64_t kPc98Table = 512;
constexpr int kPc98Entries = 16;
constexpr int kPc98EntryBytes = 32;
constexpr std::uint64_t kMbrTable = 0x1BE;

// Geometries (heads, sectors a track) tried on a raw image, the partition
// tool's own first, then those of PC-98 drives.
constexpr DiskGeometry kRawGeometries[] = {
    {0, 4, 32},  {0, 8, 17},  {0, 8, 32}, {0, 8, 33}, {0, 8, 64},   {0, 16, 32},
    {0, 16, 63}, {0, 15, 17}, {0, 4, 17}, {0, 6, 17}, {0, 255, 63}, {0, 8, 128},
};

// True when a FAT volume begins at `first` and fits in `room` bytes.
bool FatVolumeAt(DiskImage& disk, std::uint64_t first, std::uint64_t room) {
  // The first test guards the subtraction, which would wrap for a start past the end of the image.
  if (first >= disk.byte_count() || disk.byte_count() - first < 64) return false;
  unsigned char sector[64];
  if (!disk.ReadBytes(first, sector).ok()) return false;
  FatLayout layout;
  return ParseBootSector(sector, &layout).ok() && layout.volume_bytes <= room;
}

// The FAT volumes the PC-98 table gives under `geometry`.
std::vector<FatPartition> Pc98Volumes(DiskImage& disk, std::span<const unsigned char> table,
                                      DiskGeometry geometry, std::uint64_t sector) {
  // Positions count from 0 and the end cylinder is included. With 8 heads, 17 sectors a track and
  // 512-byte sectors, an entry covering just cylinder 1 starts at 1 * 8 * 17 * 512 = 69632 and
  // ends at 139264.
  std::vector<FatPartition> found;
  const std::uint64_t heads = geometry.heads;
  const std::uint64_t per_track = geometry.sectors_per_track;
  for (int entry = 0; entry < kPc98Entries; ++entry) {
    const unsigned char* e = &table[entry * kPc98EntryBytes];
    if (e[0] == 0 && e[1] == 0) continue;
    const std::uint64_t start_sector = e[8];
    const std::uint64_t start_head = e[9];
    const std::uint64_t start_cylinder = Get16(&e[10]);
    const std::uint64_t end_cylinder = Get16(&e[14]);
    // A start outside the geometry drops the entry, which also helps tell wrong geometries apart
    // when several are tried.
    if (start_sector >= per_track || start_head >= heads || end_cylinder < start_cylinder) {
      continue;
    }
    const std::uint64_t first =
        ((start_cylinder * heads + start_head) * per_track + start_sector) * sector;
    const std::uint64_t end =
        std::min((end_cylinder + 1) * heads * per_track * sector, disk.byte_count());
    // Testing `first >= end` first keeps `end - first` from wrapping.
    if (first >= end || !FatVolumeAt(disk, first, end - first)) continue;
    found.push_back({first, end - first, entry});
  }
  return found;
}

std::vector<FatPartition> MbrVolumes(DiskImage& disk, std::span<const unsigned char> head) {
  std::vector<FatPartition> found;
  if (head[510] != 0x55 || head[511] != 0xAA) return found;
  for (int entry = 0; entry < 4; ++entry) {
    const unsigned char* e = &head[kMbrTable + 16 * entry];
    const unsigned char type = e[4];
    if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) continue;
    // Widened before multiplying, as the product can pass 32 bits: 0x800000 sectors of 512 bytes
    // make 4 GiB.
    const std::uint64_t first = std::uint64_t{Get32(&e[8])} * disk.sector_size();
    const std::uint64_t count = std::uint64_t{Get32(&e[12])} * disk.sector_size();
    if (first >= disk.byte_count()) continue;
    // An entry that runs past the image is cut to what is there; the volume must still fit in
    // that.
    const std::uint64_t room = std::min(count, disk.byte_count() - first);
    if (FatVolumeAt(disk, first, room)) found.push_back({first, room, entry});
  }
  return found;
}

}  // namespace

// Finding nothing is a success with an empty map; only a failed read of the tables is an error.
ImageStatus FindFatPartitions(DiskImage& disk, PartitionMap* out) {
  *out = {};
  if (FatVolumeAt(disk, 0, disk.byte_count())) {
    out->fat.push_back({0, disk.byte_count(), -1});
    return {};
  }
  // Both tables lie in the first 1024 bytes, so a shorter image has none to read.
  if (disk.byte_count() < kPc98Table + kPc98Entries * kPc98EntryBytes) return {};
  std::vector<unsigned char> head(kPc98Table + kPc98Entries * kPc98EntryBytes);
  DOROZOV_IMAGE_TRY(disk.ReadBytes(0, head));
  const std::span<const unsigned char> table(head.data() + kPc98Table,
                                             kPc98Entries * kPc98EntryBytes);
  std::vector<FatPartition> best;
  if (disk.geometry().known()) {
    best = Pc98Volumes(disk, table, disk.geometry(), disk.sector_size());
  } else {
    // A raw image tells neither its geometry nor its sector size.
    for (const std::uint64_t sector : {512, 256, 1024, 2048}) {
      for (const DiskGeometry& geometry : kRawGeometries) {
        std::vector<FatPartition> found = Pc98Volumes(disk, table, geometry, sector);
        // The guess that finds the most volumes wins. On a tie the earlier one stays, so 512-byte
        // sectors and the front of the geometry list take precedence.
        if (found.size() > best.size()) best = std::move(found);
      }
    }
  }
  if (!best.empty()) {
    out->scheme = PartitionScheme::kPc98;
    out->fat = std::move(best);
    return {};
  }
  // Reached also when the geometry is known but the PC-98 reading found no volume.
  out->fat = MbrVolumes(disk, head);
  if (!out->fat.empty()) out->scheme = PartitionScheme::kMbr;
  return {};
}

ImageStatus LocateFatPartition(DiskImage& disk, int number, FatPartition* out) {
  PartitionMap map;
  DOROZOV_IMAGE_TRY(FindFatPartitions(disk, &map));
  // `number` counts the volumes found, from 1, not the table slots: with FAT volumes in slots 0
  // and 2, number 2 gives slot 2.
  if (number < 1 || static_cast<std::size_t>(number) > map.fat.size()) {
    return ImageStatus::Error(ENOENT, disk.name() + "#" + std::to_string(number) +
                                          ": the image has " + std::to_string(map.fat.size()) +
                                          " FAT partition" + (map.fat.size() == 1 ? "" : "s"));
  }
  *out = map.fat[static_cast<std::size_t>(number) - 1];
  return {};
}

}  // namespace dorozov::image
