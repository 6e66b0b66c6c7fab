// The check a FatVolume passes before anything is written: the FAT copies
// equal, every chain reachable from the root inside the volume, ending, and
// owned by one entry alone, every size what its chain holds, no name twice
// in a directory.
#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "image/fat_volume.h"
#include "image/little_endian.h"

namespace dorozov::image {

// Fills `fat_` before CheckTree runs, because the chains checked there are links held in that
// table. Each DOROZOV_IMAGE_TRY returns at the first failure, so the tree is walked only over a
// table whose copies agree.
ImageStatus FatVolume::LoadAndCheck() {
  fat_.resize(layout_.fat_bytes);
  DOROZOV_IMAGE_TRY(ReadVolume(layout_.fat_offset, fat_));
  std::vector<unsigned char> copy(layout_.fat_bytes);
  // With two copies only k = 1 is compared, read from fat_offset + fat_bytes and reported as copy
  // 2; a volume with a single FAT skips the loop.
  for (std::uint32_t k = 1; k < layout_.fat_count; ++k) {
    DOROZOV_IMAGE_TRY(ReadVolume(layout_.fat_offset + k * layout_.fat_bytes, copy));
    if (copy != fat_)
      return Damaged("FAT copy " + std::to_string(k + 1) + " differs from the first");
  }
  if (fat_[0] != layout_.media) return Damaged("the FAT does not begin with the media byte");
  return CheckTree();
}

// Walks the directories with an explicit stack, so deep nesting costs heap rather than call stack.
// A directory's clusters are claimed when it is popped, a file's as soon as its entry is seen.
ImageStatus FatVolume::CheckTree() {
  // Indexed by cluster number, hence the extra element: a last cluster of 100 needs 101 flags.
  std::vector<bool> owned(std::size_t{layout_.last_cluster()} + 1, false);
  std::vector<std::uint32_t> pending{0};
  std::vector<std::uint32_t> chain;
  while (!pending.empty()) {
    const std::uint32_t cluster = pending.back();
    pending.pop_back();
    if (cluster != 0) {
      ImageStatus status = Chain(cluster, &chain);
      // Drops the image's name and the two characters after it from the front of the message;
      // substr throws if the message is shorter than that.
      if (!status.ok()) return Damaged(status.message().substr(disk_.name().size() + 2));
      for (const std::uint32_t link : chain) {
        // This also ends directory loops: an entry leading back to a directory already walked
        // finds its clusters owned.
        if (owned[link]) {
          return Damaged("cluster " + std::to_string(link) + " belongs to two chains");
        }
        owned[link] = true;
      }
    }
    Directory* directory;
    DOROZOV_IMAGE_TRY(LoadDirectory(cluster, &directory));
    std::set<ShortName> names;
    for (std::size_t slot = 0; slot < directory->slots(); ++slot) {
      const unsigned char* bytes = Slot(*directory, slot);
      // A first byte of 00h ends the directory, so later slots are not looked at.
      if (bytes[0] == 0x00) break;
      // Deleted entries, long-name pieces and volume labels own no clusters here, so their cluster
      // fields must not be claimed.
      if (bytes[0] == 0xE5 || bytes[11] == 0x0F || (bytes[11] & 0x08) != 0) continue;
      if (bytes[0] == '.') continue;  // "." and ".." of a subdirectory
      const FatEntry entry = EntryAt(*directory, slot);
      const std::string where = "the entry of " + entry.name;
      ShortName stored;
      std::copy_n(bytes, stored.size(), stored.begin());
      if (!names.insert(MatchKey(stored)).second) return Damaged(entry.name + " stands twice");
      // Clusters are numbered from 2. Zero passes here because an empty file has no cluster; a
      // directory with zero is refused below.
      if (entry.first_cluster == 1 || entry.first_cluster > layout_.last_cluster()) {
        return Damaged(where + " points outside the volume");
      }
      if (entry.directory) {
        if (entry.first_cluster == 0) return Damaged(where + " has no cluster");
        pending.push_back(entry.first_cluster);
        continue;
      }
      ImageStatus status = Chain(entry.first_cluster, &chain);
      if (!status.ok()) return Damaged(status.message().substr(disk_.name().size() + 2));
      // Rounds up in 64 bits, so a size near 4 GiB does not wrap. With 1024-byte clusters 1025
      // bytes need 2, and 0 bytes need none, so an empty file may own no chain.
      const std::uint64_t needed =
          (std::uint64_t{entry.size} + layout_.cluster_bytes - 1) / layout_.cluster_bytes;
      if (chain.size() != needed) {
        return Damaged(where + " gives " + std::to_string(entry.size) + " bytes in " +
                       std::to_string(chain.size()) + " clusters");
      }
      for (const std::uint32_t link : chain) {
        if (owned[link]) {
          return Damaged("cluster " + std::to_string(link) + " belongs to two chains");
        }
        owned[link] = true;
      }
    }
  }
  return {};
}

}  // namespace dorozov::image
