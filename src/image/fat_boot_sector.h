#pragma once

#include <cstdint>
#include <span>

#include "image/image_status.h"

namespace dorozov::image {

// A FAT12 or FAT16 volume's layout from its boot sector; offsets in bytes
// from the volume's start.
struct FatLayout {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t sectors_per_fat = 0;
  unsigned char media = 0;

  int fat_bits = 0;                 // 12 or 16
  std::uint32_t cluster_count = 0;  // clusters 2 to cluster_count + 1 exist
  std::uint32_t cluster_bytes = 0;
  std::uint64_t fat_offset = 0;  // the first FAT copy
  std::uint64_t fat_bytes = 0;   // one copy
  std::uint64_t root_offset = 0;
  std::uint64_t data_offset = 0;  // cluster 2
  std::uint64_t volume_bytes = 0;

  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return data_offset + std::uint64_t{cluster - 2} * cluster_bytes;
  }
  // The last cluster number that exists.
  std::uint32_t last_cluster() const { return cluster_count + 1; }
};

// The layout of the boot sector `sector` (at least its first 64 bytes):
// sector and cluster sizes FAT allows, the areas in order inside the volume,
// FATs large enough for every cluster, FAT12 or FAT16 by the count of
// clusters. EIO with the reason otherwise (the message names no image).
ImageStatus ParseBootSector(std::span<const unsigned char> sector, FatLayout* out);

}  // namespace dorozov::image
