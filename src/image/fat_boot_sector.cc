/*
 * Reads the layout of a FAT12 or FAT16 volume from its boot sector and refuses one that does not
 * add up. The raw fields are checked first, since the later arithmetic divides by them; the areas,
 * the cluster count and the FAT width are derived from them after that. The caller's layout is set
 * only once every check has passed.
 */
#include "image/fat_boot_sector.h"

#include <cerrno>
#include <string>

#include "image/little_endian.h"

namespace dorozov::image {
namespace {

bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

ImageStatus NotFat(const std::string& why) {
  return ImageStatus::Error(EIO, "no FAT12 or FAT16 boot sector: " + why);
}

}  // namespace

ImageStatus ParseBootSector(std::span<const unsigned char> sector, FatLayout* out) {
  if (sector.size() < 64) return NotFat("the sector is cut short");
  FatLayout layout;
  layout.bytes_per_sector = Get16(&sector[11]);
  layout.sectors_per_cluster = sector[13];
  layout.reserved_sectors = Get16(&sector[14]);
  layout.fat_count = sector[16];
  layout.root_entries = Get16(&sector[17]);
  layout.total_sectors = Get16(&sector[19]);
  layout.media = sector[21];
  layout.sectors_per_fat = Get16(&sector[22]);
  // The 16-bit count is 0 on volumes too large for it, and the 32-bit field holds the number
  // instead.
  if (layout.total_sectors == 0) layout.total_sectors = Get32(&sector[32]);

  if (!PowerOfTwo(layout.bytes_per_sector) || layout.bytes_per_sector < 256 ||
      layout.bytes_per_sector > 4096) {
    return NotFat(std::to_string(layout.bytes_per_sector) + " bytes a sector");
  }
  if (!PowerOfTwo(layout.sectors_per_cluster) ||
      layout.sectors_per_cluster * layout.bytes_per_sector > 65536) {
    return NotFat(std::to_string(layout.sectors_per_cluster) + " sectors a cluster");
  }
  if (layout.reserved_sectors == 0) return NotFat("no reserved sector");
  if (layout.fat_count == 0 || layout.fat_count > 4) {
    return NotFat(std::to_string(layout.fat_count) + " FATs");
  }
  // A FAT32 volume keeps its root directory in clusters and has 0 here, as it does in the 16-bit
  // FAT size.
  if (layout.root_entries == 0) return NotFat("no root directory (FAT32 is not supported)");
  if (layout.sectors_per_fat == 0) return NotFat("no FAT size (FAT32 is not supported)");
  if (layout.media < 0xF0 || (layout.media > 0xF0 && layout.media < 0xF8)) {
    return NotFat("media byte " + std::to_string(layout.media));
  }

  const std::uint64_t sector_bytes = layout.bytes_per_sector;
  // Rounded up to whole sectors: 100 entries take 3,200 bytes, which is 7 sectors of 512.
  const std::uint64_t root_sectors =
      (std::uint64_t{layout.root_entries} * 32 + sector_bytes - 1) / sector_bytes;
  const std::uint64_t data_sector = layout.reserved_sectors +
                                    std::uint64_t{layout.fat_count} * layout.sectors_per_fat +
                                    root_sectors;
  // This also keeps the subtraction below from wrapping around.
  if (data_sector >= layout.total_sectors) return NotFat("no room for data");
  const std::uint64_t clusters = (layout.total_sectors - data_sector) / layout.sectors_per_cluster;
  if (clusters == 0) return NotFat("no cluster");
  if (clusters >= 65525) return NotFat("FAT32 is not supported");
  layout.cluster_count = static_cast<std::uint32_t>(clusters);
  // The count of clusters alone decides the width, not any label in the sector: 4,084 clusters
  // mean FAT12, 4,085 mean FAT16.
  layout.fat_bits = clusters < 4085 ? 12 : 16;
  layout.cluster_bytes = layout.sectors_per_cluster * layout.bytes_per_sector;
  layout.fat_offset = layout.reserved_sectors * sector_bytes;
  layout.fat_bytes = layout.sectors_per_fat * sector_bytes;
  layout.root_offset = layout.fat_offset + layout.fat_count * layout.fat_bytes;
  layout.data_offset = data_sector * sector_bytes;
  layout.volume_bytes = layout.total_sectors * sector_bytes;
  // Entries 0 and 1 stand for no cluster, hence the + 2, and the bits round up to bytes: 1,221
  // clusters of 12 bits need 1,223 entries, or 1,835 bytes.
  const std::uint64_t needed =
      ((clusters + 2) * static_cast<std::uint64_t>(layout.fat_bits) + 7) / 8;
  if (layout.fat_bytes < needed) {
    return NotFat("a FAT of " + std::to_string(layout.fat_bytes) + " bytes for " +
                  std::to_string(clusters) + " clusters");
  }
  *out = layout;
  return {};
}

}  // namespace dorozov::image
