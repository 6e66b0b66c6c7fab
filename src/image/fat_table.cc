// The file allocation table of a FatVolume: entries read and changed in
// memory, the changed sectors written to every copy.
#include <algorithm>
#include <cerrno>
#include <string>

#include "image/fat_volume.h"
#include "image/little_endian.h"

namespace dorozov::image {

// A FAT12 entry takes a byte and a half, so two entries share three bytes. Cluster 4 is the low 12
// bits of the pair at byte 6, cluster 5 the high 12 bits of the pair at byte 7. The caller keeps
// the cluster within the table.
std::uint32_t FatVolume::Next(std::uint32_t cluster) const {
  if (layout_.fat_bits == 16) return Get16(&fat_[std::size_t{cluster} * 2]);
  const std::uint32_t pair = Get16(&fat_[std::size_t{cluster} * 3 / 2]);
  return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

// Changes the table in memory only and notes the touched sectors for FlushFat.
void FatVolume::SetNext(std::uint32_t cluster, std::uint32_t value) {
  std::size_t at;
  if (layout_.fat_bits == 16) {
    at = std::size_t{cluster} * 2;
    Put16(&fat_[at], value);
  } else {
    at = std::size_t{cluster} * 3 / 2;
    std::uint32_t pair = Get16(&fat_[at]);
    // The four bits of the neighbouring entry are kept, or that cluster's chain would break.
    pair = cluster % 2 == 0 ? (pair & 0xF000) | (value & 0xFFF) : (pair & 0x000F) | (value << 4);
    Put16(&fat_[at], pair);
  }
  // A FAT12 entry may straddle two sectors.
  dirty_fat_sectors_.insert(static_cast<std::uint32_t>(at / layout_.bytes_per_sector));
  // With 512-byte sectors, the FAT12 entry of cluster 341 lies at bytes 511 and 512, so sectors 0
  // and 1 are both noted.
  dirty_fat_sectors_.insert(static_cast<std::uint32_t>((at + 1) / layout_.bytes_per_sector));
}

bool FatVolume::IsEnd(std::uint32_t value) const {
  return layout_.fat_bits == 12 ? value >= 0xFF8 : value >= 0xFFF8;
}

// A first cluster of 0 means no data and gives an empty chain. A link to 0, a free entry, counts
// as leaving the volume. After an error `out` may hold part of the chain.
ImageStatus FatVolume::Chain(std::uint32_t first, std::vector<std::uint32_t>* out) const {
  out->clear();
  if (first == 0) return {};
  std::uint32_t cluster = first;
  while (true) {
    if (cluster < 2 || cluster > layout_.last_cluster()) {
      return ImageStatus::Error(EIO, disk_.name() + ": a cluster chain from " +
                                         std::to_string(first) + " leaves the volume");
    }
    // A chain without a loop cannot hold more clusters than the volume has.
    if (out->size() >= layout_.cluster_count) {
      return ImageStatus::Error(
          EIO, disk_.name() + ": the cluster chain from " + std::to_string(first) + " loops");
    }
    out->push_back(cluster);
    const std::uint32_t next = Next(cluster);
    if (IsEnd(next)) return {};
    cluster = next;
  }
}

// Clusters waiting in freed_after_sync_ keep their links and are not counted yet.
std::uint32_t FatVolume::free_clusters() const {
  std::uint32_t count = 0;
  for (std::uint32_t cluster = 2; cluster <= layout_.last_cluster(); ++cluster) {
    if (Next(cluster) == 0) ++count;
  }
  return count;
}

ImageStatus FatVolume::Allocate(std::size_t count, std::vector<std::uint32_t>* out) {
  out->clear();
  const std::uint32_t span = layout_.cluster_count;
  for (std::uint32_t k = 0; k < span && out->size() < count; ++k) {
    // The search wraps round: with 10 clusters and a hint of 9 it tries 9, 10, 11, then 2.
    const std::uint32_t cluster = 2 + (allocation_hint_ - 2 + k) % span;
    if (Next(cluster) == 0) out->push_back(cluster);
  }
  if (out->size() < count && !freed_after_sync_.empty()) {
    // The clusters that removals left taken are freed (which syncs the
    // image) before the volume counts as full.
    DOROZOV_IMAGE_TRY(Sync());
    // Sync has emptied the waiting list, so this repeats at most once.
    return Allocate(count, out);
  }
  if (out->size() < count) {
    out->clear();
    return ImageStatus::Error(ENOSPC, disk_.name() + ": the volume is full");
  }
  // Links are set only once enough clusters are found, so a full volume leaves the table as it
  // was.
  for (std::size_t k = 0; k < out->size(); ++k) {
    SetNext((*out)[k], k + 1 < out->size() ? (*out)[k + 1] : EndMark());
  }
  if (!out->empty()) allocation_hint_ = out->back();
  return {};
}

void FatVolume::Free(std::span<const std::uint32_t> clusters) {
  for (const std::uint32_t cluster : clusters) SetNext(cluster, 0);
}

ImageStatus FatVolume::FlushFat() {
  const std::uint32_t sector = layout_.bytes_per_sector;
  for (const std::uint32_t index : dirty_fat_sectors_) {
    const std::uint64_t at = std::uint64_t{index} * sector;
    if (at >= fat_.size()) continue;
    const std::span<const unsigned char> bytes(&fat_[at],
                                               std::min<std::uint64_t>(sector, fat_.size() - at));
    for (std::uint32_t copy = 0; copy < layout_.fat_count; ++copy) {
      DOROZOV_IMAGE_TRY(WriteVolume(layout_.fat_offset + copy * layout_.fat_bytes + at, bytes));
    }
  }
  // Reached only when every copy took every sector.
  dirty_fat_sectors_.clear();
  return {};
}

}  // namespace dorozov::image
