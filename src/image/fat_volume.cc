/*
 * Opens a FAT12 or FAT16 volume inside a disk image and reads, changes and removes its files and
 * directories. A path is resolved to a Place, a directory's cluster and a slot in it, and the
 * entry is read and edited in the loaded directory before WriteSlot is called for it. Open handles
 * keep only a Place, so size and first cluster come from the entry at each call. Changes go out in
 * an order that keeps entries from reaching unwritten data: contents, then table, then entry.
 * Clusters of removed entries wait in freed_after_sync_ until Sync, and a failed write or found
 * damage sets damaged_, which stops further changes.
 */
#include "image/fat_volume.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "image/little_endian.h"

namespace dorozov::image {
namespace {

constexpr unsigned char kDirectoryAttribute = 0x10;
constexpr unsigned char kArchiveAttribute = 0x20;
constexpr unsigned char kReadOnlyAttribute = 0x01;
// The size field of a directory entry has 32 bits.
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;

// Packs the local time into the two 16-bit DOS fields. Seconds are stored in steps of two:
// 13:45:30 becomes 13 << 11 | 45 << 5 | 15, which is 0x6DAF.
DosTimestamp LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The year has seven bits counted from 1980, so 2107 is the last one that fits.
  const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
  return {
      static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday),
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                 (std::min(local.tm_sec, 59) / 2))};
}

}  // namespace

// `out` is set only after LoadAndCheck succeeds; on failure the caller's pointer stays as it was.
ImageStatus FatVolume::Open(DiskImage& disk, const FatPartition& where,
                            std::unique_ptr<FatVolume>* out) {
  unsigned char sector[64];
  // The first comparison keeps the unsigned subtraction from wrapping.
  if (where.first_byte > disk.byte_count() || disk.byte_count() - where.first_byte < 64) {
    return ImageStatus::Error(EIO, disk.name() + ": the volume lies outside the disk");
  }
  DOROZOV_IMAGE_TRY(disk.ReadBytes(where.first_byte, sector));
  FatLayout layout;
  ImageStatus status = ParseBootSector(sector, &layout);
  if (!status.ok()) return ImageStatus::Error(EIO, disk.name() + ": " + status.message());
  // The size the boot sector claims must fit both the partition and the disk, since later bounds
  // checks rely on volume_bytes alone.
  if (layout.volume_bytes > where.byte_count ||
      layout.volume_bytes > disk.byte_count() - where.first_byte) {
    return ImageStatus::Error(EIO, disk.name() + ": the FAT volume is larger than its partition");
  }
  std::unique_ptr<FatVolume> volume(new FatVolume(disk, where.first_byte, layout));
  DOROZOV_IMAGE_TRY(volume->LoadAndCheck());
  *out = std::move(volume);
  return {};
}

// Offsets count from the start of the volume, not of the disk. A range past the end can only come
// from wrong structures, so it marks the volume damaged; a failed disk read does not.
ImageStatus FatVolume::ReadVolume(std::uint64_t offset, std::span<unsigned char> out) {
  if (offset > layout_.volume_bytes || out.size() > layout_.volume_bytes - offset) {
    return Damaged("a read past the end of the volume");
  }
  return disk_.ReadBytes(base_ + offset, out);
}

ImageStatus FatVolume::WriteVolume(std::uint64_t offset, std::span<const unsigned char> data) {
  DOROZOV_IMAGE_TRY(Writable());
  // Comparing with the room left, rather than adding offset and size, cannot overflow.
  if (offset > layout_.volume_bytes || data.size() > layout_.volume_bytes - offset) {
    return Damaged("a write past the end of the volume");
  }
  ImageStatus status = disk_.WriteBytes(base_ + offset, data);
  // What was written so far may be half a change: no more changes follow.
  if (!status.ok()) damaged_ = true;
  return status;
}

// Changing operations ask this before they touch a loaded directory or the table, so a refusal
// leaves the memory in step with the disk.
ImageStatus FatVolume::Writable() {
  if (damaged_) {
    return ImageStatus::Error(EIO, disk_.name() + ": no more changes after a failed one");
  }
  if (!disk_.writable()) return ImageStatus::Error(EROFS, disk_.name() + ": opened read-only");
  return {};
}

// More than a message: it sets damaged_, so Writable refuses from then on. Read does not ask for
// it and goes on working.
ImageStatus FatVolume::Damaged(const std::string& what) {
  damaged_ = true;
  return ImageStatus::Error(EIO,
                            disk_.name() + ": the FAT volume is damaged (" + what + "): refused");
}

// A clock_ that is set replaces the system time.
DosTimestamp FatVolume::Now() const { return clock_ ? clock_() : LocalNow(); }

// Finds the directory's first cluster through its entry in the parent, then walks its slots. An
// empty result with success is an empty directory, which RemoveDirectory relies on.
ImageStatus FatVolume::List(std::string_view path, std::vector<FatEntry>* out) {
  out->clear();
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  // Cluster 0 stands for the root, which has no entry of its own.
  std::uint32_t cluster = 0;
  if (!resolved.root) {
    if (!resolved.exists) {
      return ImageStatus::Error(ENOENT, disk_.name() + ": no directory " + std::string(path));
    }
    Directory* parent;
    DOROZOV_IMAGE_TRY(LoadDirectory(resolved.parent, &parent));
    const FatEntry entry = EntryAt(*parent, resolved.place.slot);
    if (!entry.directory) {
      return ImageStatus::Error(ENOTDIR,
                                disk_.name() + ": " + std::string(path) + " is not a directory");
    }
    cluster = entry.first_cluster;
  }
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(cluster, &directory));
  for (std::size_t slot = 0; slot < directory->slots(); ++slot) {
    const unsigned char* bytes = Slot(*directory, slot);
    // A first byte of 0 ends the directory; the slots after it were never used.
    if (bytes[0] == 0x00) break;
    // Skips deleted entries, the pieces of long names, volume labels, and the "." and ".."
    // entries. ToShortName accepts no name that starts with a dot, so no file made under such a
    // name is hidden.
    if (bytes[0] == 0xE5 || bytes[11] == 0x0F || (bytes[11] & 0x08) != 0 || bytes[0] == '.') {
      continue;
    }
    out->push_back(EntryAt(*directory, slot));
  }
  return {};
}

ImageStatus FatVolume::Stat(std::string_view path, FatEntry* out) {
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  // The root has no entry to read, so one is made up with size, times and first cluster left
  // empty.
  if (resolved.root) {
    *out = {};
    out->directory = true;
    out->attributes = kDirectoryAttribute;
    return {};
  }
  if (!resolved.exists)
    return ImageStatus::Error(ENOENT, disk_.name() + ": no " + std::string(path));
  Directory* parent;
  DOROZOV_IMAGE_TRY(LoadDirectory(resolved.parent, &parent));
  *out = EntryAt(*parent, resolved.place.slot);
  return {};
}

// Stat comes first to refuse missing paths and directories, the root included; the path is then
// resolved again for the Place that Stat does not give back.
ImageStatus FatVolume::OpenFile(std::string_view path, int* handle) {
  FatEntry entry;
  DOROZOV_IMAGE_TRY(Stat(path, &entry));
  if (entry.directory) {
    return ImageStatus::Error(EISDIR, disk_.name() + ": " + std::string(path) + " is a directory");
  }
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  *handle = next_handle_++;
  // The handle holds the place and no copy of the entry, so two handles on one file see each
  // other's changes in size.
  open_files_[*handle] = resolved.place;
  return {};
}

// Writes a fresh 32-byte entry. The caller has made sure the name is not yet in the directory.
ImageStatus FatVolume::NewEntry(std::uint32_t parent, const ShortName& name,
                                unsigned char attributes, std::uint32_t cluster, Place* place) {
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(parent, &directory));
  std::size_t slot;
  DOROZOV_IMAGE_TRY(FreeSlot(*directory, &slot));
  unsigned char* bytes = Slot(*directory, slot);
  // Clears what a deleted entry may have left in the slot, and sets the size at byte 28 to 0.
  std::fill_n(bytes, 32, 0);
  std::copy(name.begin(), name.end(), bytes);
  bytes[11] = attributes;
  const DosTimestamp now = Now();
  // Bytes 14 and 16 hold the creation time and date, 18 the date of last access, 22 and 24 the
  // last write, 26 the first cluster.
  Put16(&bytes[14], now.time);
  Put16(&bytes[16], now.date);
  Put16(&bytes[18], now.date);
  Put16(&bytes[22], now.time);
  Put16(&bytes[24], now.date);
  Put16(&bytes[26], cluster);
  DOROZOV_IMAGE_TRY(WriteSlot(*directory, slot));
  // The name can be looked up only after its slot was written without error.
  directory->by_name[name] = slot;
  *place = {parent, slot};
  return {};
}

ImageStatus FatVolume::CreateFile(std::string_view path, int* handle) {
  DOROZOV_IMAGE_TRY(Writable());
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  if (resolved.exists) {
    return ImageStatus::Error(EEXIST, disk_.name() + ": " + std::string(path) + " exists");
  }
  Place place;
  // A new file has first cluster 0 and size 0; Resize gives it clusters at the first write.
  DOROZOV_IMAGE_TRY(NewEntry(resolved.parent, resolved.name, kArchiveAttribute, 0, &place));
  *handle = next_handle_++;
  open_files_[*handle] = place;
  return {};
}

ImageStatus FatVolume::FileAt(int handle, Place* place) {
  const auto open = open_files_.find(handle);
  if (open == open_files_.end()) {
    return ImageStatus::Error(EBADF, disk_.name() + ": no open file " + std::to_string(handle));
  }
  *place = open->second;
  return {};
}

// Read from the entry at each call, as another handle may have changed it.
ImageStatus FatVolume::Size(int handle, std::uint64_t* size) {
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(place.directory, &directory));
  *size = Get32(&Slot(*directory, place.slot)[28]);
  return {};
}

ImageStatus FatVolume::StatOpen(int handle, FatEntry* out) {
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(place.directory, &directory));
  *out = EntryAt(*directory, place.slot);
  return {};
}

// Nothing is written here: Resize has already written table and entry. An unknown handle gives
// EBADF.
ImageStatus FatVolume::Close(int handle) {
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  open_files_.erase(handle);
  return {};
}

// Reads up to the end of the file: fewer bytes than asked for is no error, and an offset at or
// past the end gives 0. If a later piece fails, `got` still counts the pieces read before it.
ImageStatus FatVolume::Read(int handle, std::uint64_t offset, std::span<unsigned char> out,
                            std::size_t* got) {
  *got = 0;
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(place.directory, &directory));
  const FatEntry entry = EntryAt(*directory, place.slot);
  // Also keeps entry.size - offset below from wrapping.
  if (offset >= entry.size) return {};
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), entry.size - offset));
  std::vector<std::uint32_t> chain;
  DOROZOV_IMAGE_TRY(Chain(entry.first_cluster, &chain));
  const std::uint32_t cluster_bytes = layout_.cluster_bytes;
  while (*got < wanted) {
    // With 1024-byte clusters, 200 bytes from offset 1000 come as 24 bytes of the first cluster
    // and 176 of the second.
    const std::uint64_t at = offset + *got;
    const std::size_t index = static_cast<std::size_t>(at / cluster_bytes);
    if (index >= chain.size()) return Damaged("a file's chain is shorter than its size");
    const std::uint64_t within = at % cluster_bytes;
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(cluster_bytes - within, wanted - *got));
    DOROZOV_IMAGE_TRY(
        ReadVolume(layout_.ClusterOffset(chain[index]) + within, out.subspan(*got, part)));
    *got += part;
  }
  return {};
}

// `offset` counts from the start of the file. The chain must reach offset + data.size(), as it is
// not checked here. It may hold clusters that are not linked to the file yet, which is how Resize
// fills them early.
ImageStatus FatVolume::WriteClusters(const std::vector<std::uint32_t>& chain, std::uint64_t offset,
                                     std::span<const unsigned char> data) {
  const std::uint32_t cluster_bytes = layout_.cluster_bytes;
  std::size_t done = 0;
  while (done < data.size()) {
    const std::uint64_t at = offset + done;
    const std::size_t index = static_cast<std::size_t>(at / cluster_bytes);
    const std::uint64_t within = at % cluster_bytes;
    // Consecutive clusters are written in one piece.
    std::size_t run = 1;
    while (index + run < chain.size() && chain[index + run] == chain[index] + run) ++run;
    // For the chain 5, 6, 7, 10 with 1024-byte clusters, 2000 bytes at offset 1500 start 476 bytes
    // into cluster 6. Clusters 6 and 7 form a run, so 1572 bytes go out at once and the other 428
    // go to cluster 10.
    const std::size_t part = static_cast<std::size_t>(
        std::min<std::uint64_t>(run * std::uint64_t{cluster_bytes} - within, data.size() - done));
    DOROZOV_IMAGE_TRY(
        WriteVolume(layout_.ClusterOffset(chain[index]) + within, data.subspan(done, part)));
    done += part;
  }
  return {};
}

// Writes nothing when `from` is not below `to`, as when the data starts inside the old file.
ImageStatus FatVolume::ZeroClusters(const std::vector<std::uint32_t>& chain, std::uint64_t from,
                                    std::uint64_t to) {
  const std::vector<unsigned char> zeros(layout_.cluster_bytes, 0);
  while (from < to) {
    // The first piece stops at a cluster boundary: from 1500 to 3000 with 1024-byte clusters it
    // writes 548 bytes, then 952.
    const std::size_t part = static_cast<std::size_t>(
        std::min<std::uint64_t>(layout_.cluster_bytes - from % layout_.cluster_bytes, to - from));
    DOROZOV_IMAGE_TRY(WriteClusters(chain, from, std::span(zeros).first(part)));
    from += part;
  }
  return {};
}

// The one way a file's contents or length change, shared by Write and Truncate. `size` is the new
// length and must cover data_offset + data.size(). Bytes between the old end and the data are
// zeroed, since the rest of the last cluster and newly taken clusters may hold old contents.
ImageStatus FatVolume::Resize(Place place, std::uint64_t size, std::uint64_t data_offset,
                              std::span<const unsigned char> data) {
  DOROZOV_IMAGE_TRY(Writable());
  if (size > kLargestFile) {
    return ImageStatus::Error(EFBIG, disk_.name() + ": a FAT file holds at most 4 GiB - 1");
  }
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(place.directory, &directory));
  const FatEntry entry = EntryAt(*directory, place.slot);
  std::vector<std::uint32_t> chain;
  DOROZOV_IMAGE_TRY(Chain(entry.first_cluster, &chain));
  // Rounds up: with 1024-byte clusters, 0 bytes need none, 1024 need one and 1025 need two.
  const std::size_t needed =
      static_cast<std::size_t>((size + layout_.cluster_bytes - 1) / layout_.cluster_bytes);
  const std::size_t kept = std::min(needed, chain.size());

  std::vector<std::uint32_t> added;
  // A full volume ends the call here, before any of the file's bytes or its entry have changed.
  if (needed > chain.size()) DOROZOV_IMAGE_TRY(Allocate(needed - chain.size(), &added));
  std::vector<std::uint32_t> full(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(kept));
  full.insert(full.end(), added.begin(), added.end());
  // New bytes first, where nothing reaches them yet: zeros up to the data,
  // then the data; then the clusters linked; then the entry.
  if (size > entry.size)
    DOROZOV_IMAGE_TRY(ZeroClusters(full, entry.size, std::min(data_offset, size)));
  // Bytes inside the old length are overwritten in place.
  DOROZOV_IMAGE_TRY(WriteClusters(full, data_offset, data));
  if (!added.empty()) {
    // Allocate has linked the new clusters among themselves; this joins them to the old end. A
    // file that was empty has no end to join and gets its first cluster through the entry below.
    if (!chain.empty()) SetNext(chain.back(), added.front());
    // The table goes out before the entry, so the larger size never covers clusters that are not
    // linked.
    DOROZOV_IMAGE_TRY(FlushFat());
  }
  unsigned char* bytes = Slot(*directory, place.slot);
  const DosTimestamp now = Now();
  Put16(&bytes[22], now.time);
  Put16(&bytes[24], now.date);
  Put16(&bytes[18], now.date);
  bytes[11] |= kArchiveAttribute;
  // The first cluster changes only when an empty file gains data or a file is cut to nothing.
  Put16(&bytes[26], full.empty() ? 0 : full.front());
  Put32(&bytes[28], static_cast<std::uint32_t>(size));
  DOROZOV_IMAGE_TRY(WriteSlot(*directory, place.slot));
  // Clusters past the new end are freed once the entry that no longer
  // reaches them is on the disk: a FAT page written before it would leave
  // the old entry's chain cut short.
  if (needed < chain.size()) {
    DOROZOV_IMAGE_TRY(Sync());
    // Cutting five clusters to two ends the chain at chain[1] and frees chain[2] to chain[4]. Cut
    // to nothing, no cluster is left to carry an end mark.
    if (needed > 0) SetNext(chain[needed - 1], EndMark());
    Free(std::span(chain).subspan(needed));
    DOROZOV_IMAGE_TRY(FlushFat());
  }
  return {};
}

ImageStatus FatVolume::Write(int handle, std::uint64_t offset,
                             std::span<const unsigned char> data) {
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  // An empty write changes nothing: it neither extends the file to `offset` nor sets its time.
  if (data.empty()) return {};
  // Offset 0xFFFFFFF0 leaves room for 15 bytes, so 16 are refused.
  if (offset > kLargestFile || data.size() > kLargestFile - offset) {
    return ImageStatus::Error(EFBIG, disk_.name() + ": a FAT file holds at most 4 GiB - 1");
  }
  std::uint64_t size;
  DOROZOV_IMAGE_TRY(Size(handle, &size));
  // A write inside the file keeps its size; one past the end leaves a gap that Resize fills with
  // zeros.
  return Resize(place, std::max<std::uint64_t>(size, offset + data.size()), offset, data);
}

// Also lengthens: with the data offset equal to the new size, everything from the old end on is
// zeroed.
ImageStatus FatVolume::Truncate(int handle, std::uint64_t size) {
  Place place;
  DOROZOV_IMAGE_TRY(FileAt(handle, &place));
  return Resize(place, size, size, {});
}

ImageStatus FatVolume::Delete(std::string_view path) {
  DOROZOV_IMAGE_TRY(Writable());
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  if (resolved.root || !resolved.exists) {
    return ImageStatus::Error(ENOENT, disk_.name() + ": no " + std::string(path));
  }
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(resolved.parent, &directory));
  const FatEntry entry = EntryAt(*directory, resolved.place.slot);
  if (entry.directory) {
    return ImageStatus::Error(EISDIR, disk_.name() + ": " + std::string(path) + " is a directory");
  }
  if ((entry.attributes & kReadOnlyAttribute) != 0) {
    return ImageStatus::Error(EACCES, disk_.name() + ": " + std::string(path) + " is read-only");
  }
  // An open handle points at the slot, which a new entry could take over once it is free.
  for (const auto& [handle, place] : open_files_) {
    if (place == resolved.place) {
      return ImageStatus::Error(EBUSY, disk_.name() + ": " + std::string(path) + " is open");
    }
  }
  std::vector<std::uint32_t> chain;
  // The chain is read before the entry is touched, so a broken chain leaves the file in place.
  DOROZOV_IMAGE_TRY(Chain(entry.first_cluster, &chain));
  std::vector<std::size_t> changed;
  MarkRemoved(*directory, resolved.place.slot, &changed);
  for (const std::size_t slot : changed) DOROZOV_IMAGE_TRY(WriteSlot(*directory, slot));
  // The clusters stay taken until Sync has put the removal on the disk. Reusing them sooner could
  // place new data under an entry that the disk still shows.
  freed_after_sync_.insert(freed_after_sync_.end(), chain.begin(), chain.end());
  return {};
}

// Writes the directory's own cluster, then the table, then the entry in the parent, so the entry
// never leads to a cluster without its dot entries.
ImageStatus FatVolume::MakeDirectory(std::string_view path) {
  DOROZOV_IMAGE_TRY(Writable());
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  if (resolved.exists) {
    return ImageStatus::Error(EEXIST, disk_.name() + ": " + std::string(path) + " exists");
  }
  std::vector<std::uint32_t> cluster;
  DOROZOV_IMAGE_TRY(Allocate(1, &cluster));
  // The zeros after the two dot entries mark the end of the directory.
  std::vector<unsigned char> bytes(layout_.cluster_bytes, 0);
  const DosTimestamp now = Now();
  for (int k = 0; k < 2; ++k) {
    unsigned char* dot = &bytes[32 * static_cast<std::size_t>(k)];
    std::fill_n(dot, 11, ' ');
    dot[0] = '.';
    if (k == 1) dot[1] = '.';
    dot[11] = kDirectoryAttribute;
    Put16(&dot[22], now.time);
    Put16(&dot[24], now.date);
    // "." points to the directory itself and ".." to its parent, with 0 for the root.
    Put16(&dot[26], k == 0 ? cluster[0] : resolved.parent);
  }
  DOROZOV_IMAGE_TRY(WriteVolume(layout_.ClusterOffset(cluster[0]), bytes));
  DOROZOV_IMAGE_TRY(FlushFat());
  Place place;
  DOROZOV_IMAGE_TRY(
      NewEntry(resolved.parent, resolved.name, kDirectoryAttribute, cluster[0], &place));
  Directory directory;
  directory.cluster = cluster[0];
  directory.chain = cluster;
  directory.bytes = std::move(bytes);
  // Stored in the cache as written, so the first use need not read it back.
  directories_[cluster[0]] = std::move(directory);
  return {};
}

ImageStatus FatVolume::RemoveDirectory(std::string_view path) {
  DOROZOV_IMAGE_TRY(Writable());
  Resolved resolved;
  DOROZOV_IMAGE_TRY(ResolvePath(path, &resolved));
  if (resolved.root) return ImageStatus::Error(EBUSY, disk_.name() + ": the root stays");
  if (!resolved.exists)
    return ImageStatus::Error(ENOENT, disk_.name() + ": no " + std::string(path));
  Directory* parent;
  DOROZOV_IMAGE_TRY(LoadDirectory(resolved.parent, &parent));
  const FatEntry entry = EntryAt(*parent, resolved.place.slot);
  if (!entry.directory) {
    return ImageStatus::Error(ENOTDIR,
                              disk_.name() + ": " + std::string(path) + " is not a directory");
  }
  std::vector<FatEntry> inside;
  // List leaves out the "." and ".." entries, so a directory with only those counts as empty.
  DOROZOV_IMAGE_TRY(List(path, &inside));
  if (!inside.empty()) {
    return ImageStatus::Error(ENOTEMPTY, disk_.name() + ": " + std::string(path) + " is not empty");
  }
  Directory* directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(entry.first_cluster, &directory));
  // Copied, because the erase below destroys the loaded directory that owns it.
  const std::vector<std::uint32_t> chain = directory->chain;
  std::vector<std::size_t> changed;
  MarkRemoved(*parent, resolved.place.slot, &changed);
  for (const std::size_t slot : changed) DOROZOV_IMAGE_TRY(WriteSlot(*parent, slot));
  // A later directory may get the same cluster and must not find the old contents in the cache.
  directories_.erase(entry.first_cluster);
  freed_after_sync_.insert(freed_after_sync_.end(), chain.begin(), chain.end());
  return {};
}

// Within one directory the entry keeps its slot; between directories it is written anew and the
// old one removed. The file's clusters are not touched in either case. A target that exists is
// refused, even when it is the source itself.
ImageStatus FatVolume::Rename(std::string_view from, std::string_view to) {
  DOROZOV_IMAGE_TRY(Writable());
  Resolved source;
  DOROZOV_IMAGE_TRY(ResolvePath(from, &source));
  if (source.root || !source.exists) {
    return ImageStatus::Error(ENOENT, disk_.name() + ": no " + std::string(from));
  }
  Resolved target;
  DOROZOV_IMAGE_TRY(ResolvePath(to, &target));
  if (target.root || target.exists) {
    return ImageStatus::Error(EEXIST, disk_.name() + ": " + std::string(to) + " exists");
  }
  Directory* old_directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(source.parent, &old_directory));
  const FatEntry entry = EntryAt(*old_directory, source.place.slot);
  std::vector<std::size_t> changed;

  if (source.parent == target.parent) {
    // In place: the new name over the old, the old long name removed.
    MarkRemoved(*old_directory, source.place.slot, &changed);
    unsigned char* bytes = Slot(*old_directory, source.place.slot);
    // Done after MarkRemoved, which marks the slot as removed; the new name brings it back to use.
    // As the slot stays the same, open handles remain valid.
    std::copy(target.name.begin(), target.name.end(), bytes);
    old_directory->by_name[target.name] = source.place.slot;
    for (const std::size_t slot : changed) DOROZOV_IMAGE_TRY(WriteSlot(*old_directory, slot));
    return {};
  }

  if (entry.directory) {
    // A directory never moves below itself.
    std::uint32_t above = target.parent;
    // Follows the ".." entries up to the root. Moving a directory at cluster 5 below its child at
    // cluster 8 visits 8, then 5, and is refused. The step limit ends a walk through ".." entries
    // that form a loop.
    for (std::uint32_t steps = 0; above != 0; ++steps) {
      if (above == entry.first_cluster || steps > layout_.cluster_count) {
        return ImageStatus::Error(
            EINVAL, disk_.name() + ": " + std::string(from) + " cannot move into itself");
      }
      Directory* step;
      DOROZOV_IMAGE_TRY(LoadDirectory(above, &step));
      if (step->slots() < 2 || Slot(*step, 1)[0] != '.' || Slot(*step, 1)[1] != '.') {
        return Damaged("a directory without its \"..\" entry");
      }
      above = Get16(&Slot(*step, 1)[26]);
    }
  }
  // The new entry first, then the old one removed: a stop between leaves
  // two names for the data, never none.
  unsigned char copy[32];
  std::copy_n(Slot(*old_directory, source.place.slot), 32, copy);
  Place place;
  DOROZOV_IMAGE_TRY(NewEntry(target.parent, target.name, copy[11], entry.first_cluster, &place));
  Directory* new_directory;
  DOROZOV_IMAGE_TRY(LoadDirectory(target.parent, &new_directory));
  unsigned char* bytes = Slot(*new_directory, place.slot);
  // Carries over attributes, times, first cluster and size, replacing the new stamps and zero size
  // from NewEntry. The first 11 bytes keep the new name.
  std::copy(copy + 11, copy + 32, bytes + 11);
  DOROZOV_IMAGE_TRY(WriteSlot(*new_directory, place.slot));
  MarkRemoved(*old_directory, source.place.slot, &changed);
  for (const std::size_t slot : changed) DOROZOV_IMAGE_TRY(WriteSlot(*old_directory, slot));
  if (entry.directory) {
    Directory* moved;
    DOROZOV_IMAGE_TRY(LoadDirectory(entry.first_cluster, &moved));
    if (moved->slots() >= 2 && Slot(*moved, 1)[0] == '.' && Slot(*moved, 1)[1] == '.') {
      // The ".." entry must name the new parent, or the walk above would later follow the old one.
      Put16(&Slot(*moved, 1)[26], target.parent);
      DOROZOV_IMAGE_TRY(WriteSlot(*moved, 1));
    }
  }
  for (auto& [handle, open] : open_files_) {
    // Several handles may be open on the file, so the loop goes through all of them.
    if (open == source.place) open = place;
  }
  return {};
}

// The order matters: the table and earlier entry changes reach the disk first, and only then are
// the clusters of removed entries freed.
ImageStatus FatVolume::Sync() {
  if (!dirty_fat_sectors_.empty()) DOROZOV_IMAGE_TRY(FlushFat());
  DOROZOV_IMAGE_TRY(disk_.Sync());
  return FreeAfterRemovals();
}

// Called right after a disk sync, when the removed entries are gone from the disk. The second sync
// puts the freed table entries there too.
ImageStatus FatVolume::FreeAfterRemovals() {
  if (freed_after_sync_.empty()) return {};
  Free(freed_after_sync_);
  freed_after_sync_.clear();
  DOROZOV_IMAGE_TRY(FlushFat());
  return disk_.Sync();
}

// Frees the clusters that removals left waiting. A destructor has no way to return the status, so
// a caller that needs to know of a failure calls Sync itself. A damaged volume is left as it is.
FatVolume::~FatVolume() {
  if (!freed_after_sync_.empty() && !damaged_) Sync();
}

}  // namespace dorozov::image
