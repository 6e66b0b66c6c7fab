// The directories of a FatVolume: held in memory once read, looked up by
// DOS name, their slots written back one by one.
#include <algorithm>
#include <cerrno>
#include <string>

#include "image/fat_volume.h"
#include "image/little_endian.h"

namespace dorozov::image {
namespace {

constexpr unsigned char kEndOfDirectory = 0x00;
constexpr unsigned char kDeleted = 0xE5;
// This value contains the volume label bit, so it is compared as a whole byte while the label is
// tested as a bit.
constexpr unsigned char kLongNamePart = 0x0F;
constexpr unsigned char kVolumeLabel = 0x08;
constexpr unsigned char kDirectoryAttribute = 0x10;

ShortName NameOf(const unsigned char* slot) {
  ShortName name;
  std::copy_n(slot, name.size(), name.begin());
  return name;
}

// The checksum of a short name that its long-name parts carry.
unsigned char LongNameChecksum(const unsigned char* slot) {
  unsigned char sum = 0;
  for (int k = 0; k < 11; ++k) {
    // Rotates the sum right by one bit and adds the next byte, modulo 256: a sum of 0x01 followed
    // by 'A' (0x41) gives 0x80 + 0x41 = 0xC1.
    sum = static_cast<unsigned char>(((sum & 1) << 7) + (sum >> 1) + slot[k]);
  }
  return sum;
}

}  // namespace

// Cluster 0 stands for the root directory, a fixed area without a chain. Elsewhere the slot is
// found through the chain: with 1,024-byte clusters, slot 40 is byte 1,280, so 256 bytes into the
// second cluster.
std::uint64_t FatVolume::SlotOffset(const Directory& directory, std::size_t slot) const {
  const std::uint64_t byte = std::uint64_t{slot} * 32;
  if (directory.cluster == 0) return layout_.root_offset + byte;
  return layout_.ClusterOffset(directory.chain[byte / layout_.cluster_bytes]) +
         byte % layout_.cluster_bytes;
}

// Reads a directory on first use and hands out the held copy from then on, so changes must be made
// in that copy to be seen by later lookups. It is stored only after every read has succeeded; a
// failure leaves no half-read directory behind.
ImageStatus FatVolume::LoadDirectory(std::uint32_t cluster, Directory** out) {
  const auto known = directories_.find(cluster);
  if (known != directories_.end()) {
    *out = &known->second;
    return {};
  }
  Directory directory;
  directory.cluster = cluster;
  if (cluster == 0) {
    directory.bytes.resize(std::size_t{layout_.root_entries} * 32);
    DOROZOV_IMAGE_TRY(ReadVolume(layout_.root_offset, directory.bytes));
  } else {
    DOROZOV_IMAGE_TRY(Chain(cluster, &directory.chain));
    directory.bytes.resize(directory.chain.size() * layout_.cluster_bytes);
    for (std::size_t k = 0; k < directory.chain.size(); ++k) {
      DOROZOV_IMAGE_TRY(ReadVolume(
          layout_.ClusterOffset(directory.chain[k]),
          std::span(directory.bytes).subspan(k * layout_.cluster_bytes, layout_.cluster_bytes)));
    }
  }
  for (std::size_t k = 0; k < directory.slots(); ++k) {
    const unsigned char* bytes = Slot(directory, k);
    // Slots after the end mark may hold stale bytes and are not part of the directory.
    if (bytes[0] == kEndOfDirectory) break;
    // Deleted slots, long-name parts and labels are no files. The dot entries are left out too, so
    // a path cannot reach them by name.
    if (bytes[0] == kDeleted || bytes[11] == kLongNamePart || (bytes[11] & kVolumeLabel) != 0 ||
        bytes[0] == '.') {
      continue;
    }
    directory.by_name.emplace(MatchKey(NameOf(bytes)), k);
  }
  *out = &directories_.emplace(cluster, std::move(directory)).first->second;
  return {};
}

FatEntry FatVolume::EntryAt(Directory& directory, std::size_t slot) {
  const unsigned char* bytes = Slot(directory, slot);
  FatEntry entry;
  entry.name = FromShortName(NameOf(bytes));
  entry.attributes = bytes[11];
  entry.directory = (bytes[11] & kDirectoryAttribute) != 0;
  entry.written = {Get16(&bytes[24]), Get16(&bytes[22])};
  // 16 bits are enough for a first cluster on FAT12 and FAT16.
  entry.first_cluster = Get16(&bytes[26]);
  entry.size = Get32(&bytes[28]);
  // Directory and slot are kept so that the entry can be found again on disk.
  entry.directory_cluster = directory.cluster;
  entry.slot = slot;
  return entry;
}

ImageStatus FatVolume::FindIn(Directory& directory, const ShortName& name, bool* found,
                              std::size_t* slot) {
  const auto known = directory.by_name.find(name);
  *found = known != directory.by_name.end();
  if (*found) *slot = known->second;
  return {};
}

// Walks the path from the root, one directory for each name but the last. A missing last name is
// no error: exists is false, while parent and name are filled in for a caller that wants to create
// it. A missing or non-directory name before it fails.
ImageStatus FatVolume::ResolvePath(std::string_view path, Resolved* out) {
  *out = {};
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    // Empty names are dropped, so "/GAME//SAVE.DAT" gives GAME and SAVE.DAT, and "/" or an empty
    // path gives the root.
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (names.empty()) {
    out->root = true;
    out->exists = true;
    return {};
  }
  std::uint32_t parent = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    ShortName name;
    ImageStatus status = ToShortName(names[k], &name);
    if (!status.ok()) return ImageStatus::Error(EINVAL, disk_.name() + ": " + status.message());
    Directory* directory;
    DOROZOV_IMAGE_TRY(LoadDirectory(parent, &directory));
    bool found;
    // Stays 0 when the name is not found, so the slot in out->place means something only when
    // exists is true.
    std::size_t slot = 0;
    DOROZOV_IMAGE_TRY(FindIn(*directory, name, &found, &slot));
    if (k + 1 == names.size()) {
      out->parent = parent;
      out->name = name;
      out->exists = found;
      out->place = {parent, slot};
      return {};
    }
    if (!found) {
      return ImageStatus::Error(ENOENT, disk_.name() + ": no directory " + std::string(names[k]));
    }
    const unsigned char* bytes = Slot(*directory, slot);
    if ((bytes[11] & kDirectoryAttribute) == 0) {
      return ImageStatus::Error(
          ENOTDIR, disk_.name() + ": " + std::string(names[k]) + " is not a directory");
    }
    // The subdirectory's first cluster is the key under which the next turn loads it.
    parent = Get16(&bytes[26]);
  }
  return {};
}

// Writes the 32 bytes as they stand in memory, so the slot must be changed there first.
ImageStatus FatVolume::WriteSlot(Directory& directory, std::size_t slot) {
  return WriteVolume(SlotOffset(directory, slot),
                     std::span<const unsigned char>(Slot(directory, slot), 32));
}

// Finds a slot for a new entry: a deleted one, else the end mark, else the first slot of a new
// cluster. The slot is not reserved; until the caller fills it, another call returns the same one.
ImageStatus FatVolume::FreeSlot(Directory& directory, std::size_t* slot) {
  for (std::size_t k = 0; k < directory.slots(); ++k) {
    unsigned char* bytes = Slot(directory, k);
    if (bytes[0] == kDeleted) {
      *slot = k;
      return {};
    }
    if (bytes[0] == kEndOfDirectory) {
      // Whatever follows the end mark stays hidden behind a new one.
      if (k + 1 < directory.slots() && Slot(directory, k + 1)[0] != kEndOfDirectory) {
        // If slot 5 is the end mark and slot 6 holds an old name, filling slot 5 would bring that
        // name back. The new mark reaches the disk before slot 5 is given out.
        Slot(directory, k + 1)[0] = kEndOfDirectory;
        DOROZOV_IMAGE_TRY(WriteSlot(directory, k + 1));
      }
      *slot = k;
      return {};
    }
  }
  // The root directory's area has a fixed size, so it cannot grow.
  if (directory.cluster == 0) {
    return ImageStatus::Error(ENOSPC, disk_.name() + ": the root directory is full");
  }
  // A directory grows by a zeroed cluster, linked once its bytes are written.
  std::vector<std::uint32_t> added;
  DOROZOV_IMAGE_TRY(Allocate(1, &added));
  const std::vector<unsigned char> zeros(layout_.cluster_bytes, 0);
  DOROZOV_IMAGE_TRY(WriteVolume(layout_.ClusterOffset(added[0]), zeros));
  SetNext(directory.chain.back(), added[0]);
  DOROZOV_IMAGE_TRY(FlushFat());
  *slot = directory.slots();
  // Memory follows only after the disk writes succeeded. Chain and bytes must grow together,
  // because SlotOffset looks up the cluster of a slot in the chain.
  directory.chain.push_back(added[0]);
  directory.bytes.resize(directory.bytes.size() + layout_.cluster_bytes, 0);
  return {};
}

// Marks the entry and its long-name parts as deleted in memory only, and adds each touched slot to
// changed, which tells the caller what still has to be written.
void FatVolume::MarkRemoved(Directory& directory, std::size_t slot,
                            std::vector<std::size_t>* changed) {
  // Taken before the first byte of the name is overwritten below, since the checksum and the
  // lookup key both depend on it.
  const unsigned char checksum = LongNameChecksum(Slot(directory, slot));
  const auto known = directory.by_name.find(MatchKey(NameOf(Slot(directory, slot))));
  // Another slot may hold the same name; its index entry must survive.
  if (known != directory.by_name.end() && known->second == slot) directory.by_name.erase(known);
  Slot(directory, slot)[0] = kDeleted;
  changed->push_back(slot);
  // The long-name parts just before a short entry belong to it.
  for (std::size_t k = slot; k > 0; --k) {
    unsigned char* part = Slot(directory, k - 1);
    // The checksum ties a part to its short name. The walk backwards stops at the first slot that
    // does not match, so parts left over from another entry are not touched.
    if (part[0] == kDeleted || part[11] != kLongNamePart || part[13] != checksum) break;
    part[0] = kDeleted;
    changed->push_back(k - 1);
  }
}

}  // namespace dorozov::image
