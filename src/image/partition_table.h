#pragma once

#include <cstdint>
#include <vector>

#include "image/disk_image.h"

namespace dorozov::image {

enum class PartitionScheme {
  kNone,  // no table: a volume at sector 0, or none
  kPc98,  // 16 entries of 32 bytes at byte 512, in cylinders, heads and sectors
  kMbr,   // the four primary entries before 55AA in sector 0
};

// A FAT12 or FAT16 volume on the disk, in bytes.
struct FatPartition {
  std::uint64_t first_byte = 0;
  std::uint64_t byte_count = 0;
  int table_entry = -1;  // its entry in the table, from 0; -1 without a table
};

struct PartitionMap {
  PartitionScheme scheme = PartitionScheme::kNone;
  std::vector<FatPartition> fat;  // in table order
};

// The FAT volumes of `disk`. A volume at sector 0 (a floppy) is the disk's
// only one. Otherwise the PC-98 table is read first, its cylinders, heads
// and sectors (all from 0) turned into sectors with the container's
// geometry, or, on a raw image, with the common geometry and sector size
// under which most entries begin with a FAT boot sector; an entry ends with its end cylinder.
// Only where the PC-98 table gives no FAT volume are the MBR's primary
// entries read: a PC-98 disk's first sector ends in 55AA as well. An entry
// counts where a FAT boot sector begins it and its volume fits inside it.
ImageStatus FindFatPartitions(DiskImage& disk, PartitionMap* out);

// The `number`th FAT volume of `disk`, from 1; ENOENT naming the image and
// the count of its FAT volumes where there is no such one.
ImageStatus LocateFatPartition(DiskImage& disk, int number, FatPartition* out);

}  // namespace dorozov::image
