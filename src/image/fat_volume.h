#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "image/disk_image.h"
#include "image/fat_boot_sector.h"
#include "image/fat_name.h"
#include "image/image_status.h"
#include "image/partition_table.h"

namespace dorozov::image {

// A time as FAT keeps it: the DOS date and time words.
struct DosTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// What a directory entry tells of a file or directory.
struct FatEntry {
  Text name;  // "NAME.EXT", Shift-JIS
  bool directory = false;
  unsigned char attributes = 0;
  std::uint32_t size = 0;
  DosTimestamp written;
  std::uint32_t first_cluster = 0;
  // Where the entry stands: the first cluster of its directory (0 for the
  // root) and its slot there; the root itself has none.
  std::uint32_t directory_cluster = 0;
  std::size_t slot = 0;
};

// A FAT12 or FAT16 volume inside a disk image, read and written in place.
//
// Paths are relative to the volume's root, their names separated by '/'
// (never a byte of a Shift-JIS character), "" being the root; names are
// matched as DOS matches them (fat_name.h). The volume is checked whole
// when it is opened, and refused with EIO naming the image if it is damaged:
// the FAT copies differ, a cluster chain loops, leaves the volume, runs into
// a free or bad cluster or is shared, an entry's size disagrees with its
// chain, a directory has no clusters, a name stands twice in a directory. Nothing is written before
// that check has passed, and every change keeps the FAT copies equal. A change writes its bytes in
// an order that loses nothing if it stops half way: data and FAT before the entry that makes them
// reachable, an entry removed before its clusters are freed.
class FatVolume {
 public:
  // The volume at `where` on `disk`, which must outlive it.
  static ImageStatus Open(DiskImage& disk, const FatPartition& where,
                          std::unique_ptr<FatVolume>* out);

  const FatLayout& layout() const { return layout_; }
  std::uint32_t free_clusters() const;
  // Where the times of new and written files come from (the host's local
  // time unless set).
  void set_clock(std::function<DosTimestamp()> clock) { clock_ = std::move(clock); }

  // The files and directories in `directory`, in the order of their entries,
  // without "." and "..".
  ImageStatus List(std::string_view directory, std::vector<FatEntry>* out);
  ImageStatus Stat(std::string_view path, FatEntry* out);

  // An existing file, for reading and writing through `handle`.
  ImageStatus OpenFile(std::string_view path, int* handle);
  // A new empty file; EEXIST where the name is taken.
  ImageStatus CreateFile(std::string_view path, int* handle);
  // Up to `out.size()` bytes from `offset`; `*got` is short at the end.
  ImageStatus Read(int handle, std::uint64_t offset, std::span<unsigned char> out,
                   std::size_t* got);
  // All of `data` at `offset`, the file extended (a gap reads as zeros);
  // ENOSPC, with nothing changed, where the free clusters do not suffice.
  ImageStatus Write(int handle, std::uint64_t offset, std::span<const unsigned char> data);
  // The file cut to `size` bytes (its clusters past it freed) or extended
  // with zeros.
  ImageStatus Truncate(int handle, std::uint64_t size);
  ImageStatus Size(int handle, std::uint64_t* size);
  // The entry of the file `handle` holds, wherever renames have taken it.
  ImageStatus StatOpen(int handle, FatEntry* out);
  ImageStatus Close(int handle);

  // Removes a file that no handle holds open. Its entry is written now; its
  // clusters stay taken until the next Sync has put the entry's removal on
  // the disk, so that no order in which the image's pages reach the disk
  // leaves an entry on clusters marked free or given to another file.
  ImageStatus Delete(std::string_view path);
  ImageStatus MakeDirectory(std::string_view path);
  // Removes an empty directory.
  ImageStatus RemoveDirectory(std::string_view path);
  // Gives `from` the name and place `to` on this volume, within one
  // directory or across directories; EEXIST where `to` exists, so nothing
  // is ever replaced. Open handles follow the file.
  ImageStatus Rename(std::string_view from, std::string_view to);

  // The image's bytes on the disk (fdatasync). Clusters of removed files
  // and directories are freed after that, and synced again.
  ImageStatus Sync();
  // Frees what removals left taken (a last Sync) where a change made since
  // was not synced.
  ~FatVolume();

 private:
  // A directory's entries as read from the volume, kept up to date with
  // every change: the root (cluster 0) or a chain of clusters.
  struct Directory {
    std::uint32_t cluster = 0;
    std::vector<std::uint32_t> chain;
    std::vector<unsigned char> bytes;
    // The slot of each name in use, by its MatchKey.
    std::map<ShortName, std::size_t> by_name;
    std::size_t slots() const { return bytes.size() / 32; }
  };
  // Where an entry stands: its directory and slot.
  struct Place {
    std::uint32_t directory = 0;
    std::size_t slot = 0;
    bool operator==(const Place&) const = default;
  };
  // A path resolved: the directory its last name is in, that name, and the
  // entry where it exists.
  struct Resolved {
    std::uint32_t parent = 0;
    ShortName name{};
    bool root = false;  // the path names the root itself
    bool exists = false;
    Place place;
  };

  FatVolume(DiskImage& disk, std::uint64_t base, const FatLayout& layout)
      : disk_(disk), base_(base), layout_(layout) {}

  // fat_volume_check.cc
  ImageStatus LoadAndCheck();
  ImageStatus CheckTree();

  // fat_table.cc
  std::uint32_t Next(std::uint32_t cluster) const;
  void SetNext(std::uint32_t cluster, std::uint32_t value);
  bool IsEnd(std::uint32_t value) const;
  std::uint32_t EndMark() const { return layout_.fat_bits == 12 ? 0xFFF : 0xFFFF; }
  ImageStatus Chain(std::uint32_t first, std::vector<std::uint32_t>* out) const;
  ImageStatus Allocate(std::size_t count, std::vector<std::uint32_t>* out);
  void Free(std::span<const std::uint32_t> clusters);
  ImageStatus FlushFat();
  // Puts every change on the disk, then frees the clusters that removals
  // left taken and puts the FAT on the disk again; a no-op when none are.
  ImageStatus FreeAfterRemovals();

  // fat_directory.cc
  ImageStatus LoadDirectory(std::uint32_t cluster, Directory** out);
  ImageStatus ResolvePath(std::string_view path, Resolved* out);
  ImageStatus FindIn(Directory& directory, const ShortName& name, bool* found, std::size_t* slot);
  ImageStatus FreeSlot(Directory& directory, std::size_t* slot);
  ImageStatus WriteSlot(Directory& directory, std::size_t slot);
  void MarkRemoved(Directory& directory, std::size_t slot, std::vector<std::size_t>* changed);
  std::uint64_t SlotOffset(const Directory& directory, std::size_t slot) const;
  unsigned char* Slot(Directory& directory, std::size_t slot) {
    return &directory.bytes[slot * 32];
  }
  FatEntry EntryAt(Directory& directory, std::size_t slot);

  // fat_volume.cc
  ImageStatus ReadVolume(std::uint64_t offset, std::span<unsigned char> out);
  ImageStatus WriteVolume(std::uint64_t offset, std::span<const unsigned char> data);
  ImageStatus Writable();
  ImageStatus Damaged(const std::string& what);
  ImageStatus FileAt(int handle, Place* place);
  ImageStatus WriteClusters(const std::vector<std::uint32_t>& chain, std::uint64_t offset,
                            std::span<const unsigned char> data);
  ImageStatus ZeroClusters(const std::vector<std::uint32_t>& chain, std::uint64_t from,
                           std::uint64_t to);
  ImageStatus Resize(Place place, std::uint64_t size, std::uint64_t data_offset,
                     std::span<const unsigned char> data);
  ImageStatus NewEntry(std::uint32_t parent, const ShortName& name, unsigned char attributes,
                       std::uint32_t cluster, Place* place);
  DosTimestamp Now() const;

  DiskImage& disk_;
  std::uint64_t base_;
  FatLayout layout_;
  std::vector<unsigned char> fat_;  // the first copy; the others equal it
  std::set<std::uint32_t> dirty_fat_sectors_;
  std::uint32_t allocation_hint_ = 2;
  // Clusters of removed files and directories, still marked taken in the
  // FAT until the removals are on the disk (FreeAfterRemovals).
  std::vector<std::uint32_t> freed_after_sync_;
  std::map<std::uint32_t, Directory> directories_;
  std::map<int, Place> open_files_;
  int next_handle_ = 1;
  bool damaged_ = false;
  std::function<DosTimestamp()> clock_;
};

}  // namespace dorozov::image
