#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fault_store_model.h"
#include "testing/store_builder.h"

namespace dorozov::testing {

// The disk images the tests build with the outside tools.
enum class ImageShape {
  kHdiHardDisk,  // a PC-98 table of two partitions (FAT16, then FAT12) behind an .hdi header
  kRawHardDisk,  // the same disk with no header
  kFloppy2hd,    // a raw 2HD floppy: 1,232 sectors of 1,024 bytes, FAT12
  // 64 MiB behind an .hdi header, one FAT16 partition of 62 MiB with 2 KiB
  // clusters: room for a store of thousands of entries.
  kHdiLargeDisk,
  // Built here without the tools, as mkfs.fat makes no sectors of 256
  // bytes: SmallSectorDisk.
  kHdiSmallSectors,
};

// An image file made by MakeImage, and where its FAT volumes lie in the file.
struct BuiltImage {
  std::string path;
  ImageShape shape = ImageShape::kRawHardDisk;
  struct Volume {
    std::uint64_t file_offset = 0;  // the volume's first byte in the image file
    std::uint64_t bytes = 0;
  };
  std::vector<Volume> volumes;  // in partition order, from 1
  // The drive setting of volume `number` (from 1): "path" or "path#N".
  std::string Setting(int number = 1) const;
};

// Makes the image `shape` at `path` with mkfs.fat (and parted for the hard
// disks). The raw hard disk's volumes may have sectors of `sector_size`
// bytes (512, 1,024 or 2,048: the table stays in 512-byte sectors, as parted
// writes it); every other shape has its own. False, with `why_not`, where a
// tool is missing or fails.
bool MakeImage(ImageShape shape, const std::string& path, BuiltImage* out, std::string* why_not,
               std::uint32_t sector_size = 512);

// A hard disk of 256-byte sectors as the old PC-98 drives had them, 8 heads
// of 33 sectors, behind an .hdi header: the PC-98 table in cylinder 0 and a
// FAT12 volume of 8,448 sectors, 4 a cluster, from cylinder 1.
std::vector<unsigned char> SmallSectorDisk();

// A store whose system directory and area directories have the names given
// (Shift-JIS bytes below drive C, e.g. "\x95\x5C" for a name with a 5Ch trail
// byte), as a tree of host paths: names in UTF-8, as the host layer spells
// Shift-JIS names, and CONFIG.DAT at the root naming the directories.
struct NamedStore {
  GeneratedStore shares;
  std::string system_dir = "SYS";
  std::string area_dirs[3] = {"AREA0", "AREA1", "AREA2"};
};
TreeFiles NamedStoreTree(const NamedStore& store);

// True where a path of `tree` holds a Shift-JIS character whose trail byte is
// 5Ch: fsck.fat takes that byte for a backslash and calls the name bad.
bool HasBackslashTrailByte(const TreeFiles& tree);

// Writes `tree` (host paths, UTF-8 names) below the root of the volume that
// `setting` names, its names in Shift-JIS, directories made as needed, and
// syncs it; "" on success, else what failed.
std::string PutTreeInImage(const std::string& setting, const TreeFiles& tree);

// Every file of the volume `setting` names, by '/'-separated path with the
// names in UTF-8 where they convert; "" on success, else what failed.
std::string ReadTreeFromImage(const std::string& setting, TreeFiles* out);

// Writes `tree` below the host directory `root`, which must exist.
void PutTreeOnHost(const std::string& root, const TreeFiles& tree);

// fsck.fat on volume `number` of `image`, cut out into `scratch_dir`: its
// exit status, and in `output` what it printed. With `repair` it repairs
// what it can (-a) and the volume is written back into the image.
int FsckVolume(const BuiltImage& image, int number, bool repair, const std::string& scratch_dir,
               std::string* output);

// What the outside tools find wrong with volume `number` of `image`:
// fsck.fat -n on the volume cut out into `scratch_dir` (where `fsck`), and
// mdir listing and mcopy reading every file of `expected` with its bytes
// (names in Shift-JIS through code page 932). Empty when all agree.
std::string CheckImageWithTools(const BuiltImage& image, int number, const TreeFiles& expected,
                                bool fsck, const std::string& scratch_dir);

}  // namespace dorozov::testing
