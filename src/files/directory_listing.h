#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"
#include "files/name_table.h"

namespace dorozov {

// An entry found in a host directory: its actual name and what it is.
struct FoundName {
  std::string host_name;
  struct stat info;
  // `info` is what the listing kept from an earlier look: the file's type
  // and inode are as they are now, its mode, size and time as they were.
  bool remembered = false;
};

// True for a file system of the host's own kind (ext4, xfs, btrfs, tmpfs
// and the like), given its statfs type: its inode numbers are kept on disk
// and survive a remount, its names differ in case, and the kernel knows its
// entries first-hand. FAT, FUSE and network shares are of other kinds.
bool IsHostKindFileSystem(long type);

// The names of the host directories the layer works in. Each directory is
// read once, in one pass over its entries, and its listing kept exact through
// the layer's own creations, removals and renames; a name in any ASCII case
// or Unicode composition, or in Shift-JIS bytes, is then found without a
// system call, and so is the absence of one.
//
// Changes by other programs are told by the directory's times: once per look
// (NewLook), before the first question about a directory, its path is looked
// at, and the directory it names and its change and modification times are
// compared with the ones the listing was last seen at; any difference makes
// the directory read again (by its path). The system calls that act on its
// names go through the descriptor the listing holds. After each of the
// layer's own changes the times are taken again, so that only later changes
// count as others'. Where the file system dates every change of a directory
// apart from the last look at it (ext4, xfs and btrfs on Linux 6.13 and
// later), this tells every change made by others before the look; one made
// in the instant between the look and the layer's own change is taken for
// part of that change. Elsewhere (tmpfs, FAT, FUSE, network shares, older
// kernels) a change may leave the times as they were, so every name is
// confirmed by a look at it, relative to the held descriptor, and the listing
// only tells the other spellings of a name; on such a file system of the
// host's own kind a name the listing lacks is looked for under each of its
// spellings before it counts as missing, and on FUSE and network shares, whose
// kernel side may still answer for a name the file system no longer holds,
// every look asks the file system itself. A change of the layer's own
// always follows such a look at the path in the same look, so that it never
// goes to a directory that has been moved away from it.
//
// What the layer learns of a file by a stat of its own is kept with its name
// until the directory is read again, and moves with the layer's renames. A
// change of a file's content by others does not show in its directory; the
// layer does not look for one.
class DirectoryListings {
 public:
  // `exact_times` overrides what the file system and kernel tell (tests).
  explicit DirectoryListings(std::optional<bool> exact_times = std::nullopt)
      : exact_times_(exact_times) {}

  // Begins a new look: the next question about each directory compares it
  // with the disk again.
  void NewLook() { ++look_; }

  // The descriptor held for `directory` (a host path), opened at the first
  // call without reading it; -1 when it does not open (errno tells why).
  int Descriptor(const std::string& directory);

  // The entry of `directory` named `name` in any ASCII case and composition,
  // or in Shift-JIS bytes, or nullopt when there is none. Raises the DOS
  // error for host failures other than a missing name.
  std::optional<FoundName> Find(const std::string& directory, const std::string& name);
  // Find for a `name` that the caller never acts on as spelled: it is looked
  // at as spelled only where that costs nothing.
  std::optional<FoundName> FindOtherSpelling(const std::string& directory, const std::string& name);
  // Every entry of `directory` whose NameKey is that of `name`, in no set
  // order; empty when there is none. Raises as Find does.
  std::vector<FoundName> FindAll(const std::string& directory, const std::string& name);

  // The layer is about to change `directory`: a change by others since the
  // listing was last compared makes it stale, so that the times taken after
  // the layer's own change do not hide that change.
  void NoteChanging(const std::string& directory);
  // The layer has created `host_name` (whose stat is `info`), removed it, or
  // renamed it.
  void NoteAdded(const std::string& directory, const std::string& host_name,
                 const struct stat& info);
  void NoteRemoved(const std::string& directory, const std::string& host_name);
  void NoteRenamed(const std::string& from_directory, const std::string& from_name,
                   const std::string& to_directory, const std::string& to_name);
  // The layer has taken `info`, a stat of `host_name`, from an open file.
  void NoteLooked(const std::string& directory, const std::string& host_name,
                  const struct stat& info);
  // The layer has written to `host_name`: what was kept of it is dropped.
  void NoteWritten(const std::string& directory, const std::string& host_name);

  // The layer is about to sync `directory`, and has synced it: only what the
  // directory was before the sync counts as synced.
  void NoteSyncing(const std::string& directory);
  void NoteSynced(const std::string& directory);
  // True when `directory` is known unchanged since the layer last synced it,
  // so that another sync has nothing to write.
  bool UnchangedSinceSync(const std::string& directory);

  // `path_info` is a stat of `directory` by its path: a held descriptor of
  // another directory (the one held was moved or replaced) is let go.
  void CheckPath(const std::string& directory, const struct stat& path_info);

  // True when `directory` has been read (for tests).
  bool HasListing(const std::string& directory) const;

 private:
  // What the listing knows of one name.
  struct Entry {
    ino_t inode = 0;
    unsigned char type = 0;  // the entry's DT_ type
    bool looked = false;     // the rest comes from a stat of the layer's
    mode_t mode = 0;
    std::uint64_t size = 0;
    struct timespec modified {};
  };
  struct Listing {
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    bool exact = false;  // the file system dates every change apart
    // A file system of the host's own kind (IsHostKindFileSystem).
    bool host_kind = false;
    // The directory changed while it was read: the names read may miss one
    // that was moved meanwhile.
    bool unsettled = false;
    // The kernel may keep a name the file system no longer holds (FUSE,
    // network shares): every stat asks the file system itself.
    bool stats_forced = false;
    bool read = false;         // `names` holds every entry
    bool stale = false;        // read again before the next answer
    std::uint64_t opened = 0;  // the look the descriptor was opened in
    std::uint64_t used = 0;    // the look it was last asked for in
    struct timespec changed {};
    struct timespec modified {};
    std::uint64_t look = 0;  // the look the times were last compared in
    NameTable<Entry> names;
    // NameKey -> the names other than it that have it, smallest first
    std::unordered_map<std::string, std::vector<std::string>> spellings;
    bool synced = false;
    bool syncing = false;
    struct timespec synced_changed {};
    struct timespec synced_modified {};
  };

  Listing* Held(const std::string& directory);
  // The listing of `directory`, read or read again as needed and compared
  // once per look; raises when the directory cannot be read.
  Listing& Current(const std::string& directory);
  void Read(const std::string& directory, Listing& listing);
  // True when `directory`'s path still names the directory listed, at the
  // times the listing saw.
  static bool Unchanged(const std::string& directory, const Listing& listing);
  // Takes the times after the layer's own change.
  void Retake(Listing& listing);
  static void Remember(Listing& listing, const std::string& host_name, Entry entry);
  static void Forget(Listing& listing, const std::string& host_name);
  // A stat of `host_name`, from what the listing knows where that is
  // enough; nullopt when it is gone. Raises other failures.
  std::optional<struct stat> StatOf(Listing& listing, const std::string& host_name,
                                    bool* remembered = nullptr);
  std::optional<FoundName> Named(Listing& listing, const std::string& host_name);
  // A stat of `host_name` in the listed directory as the file system has
  // it now: false, with errno, when it cannot be taken.
  static bool StatNow(const Listing& listing, const std::string& host_name, struct stat& info);
  // True when a name that `listing` lacks may still be there: on a file
  // system of the host's own kind whose times may miss a change, or whose
  // listing was read while the directory changed.
  static bool MayLackNames(const Listing& listing) {
    return listing.host_kind && (!listing.exact || listing.unsettled);
  }
  // Where names may be lacking: the first spelling of `name` in other ASCII
  // case (or as spelled) that holds an entry, each looked at directly, in
  // two rounds, as another program may be moving the entry between them
  // while they are looked at; nullopt when neither round finds one.
  std::optional<FoundName> ProbeSpellings(Listing& listing, const std::string& name);
  std::optional<FoundName> OtherSpelling(Listing& listing, const std::string& name);
  // Find and FindOtherSpelling: the name as spelled is looked at where the
  // listing cannot tell it only when `spelled_too`.
  std::optional<FoundName> Look(const std::string& directory, const std::string& name,
                                bool spelled_too);
  // Sets what `listing`'s file system lets its answers rest on.
  void Classify(Listing& listing) const;

  std::optional<bool> exact_times_;
  std::uint64_t look_ = 1;
  std::unordered_map<std::string, Listing> listings_;
  // The listing asked for last, found again without hashing its path.
  std::string last_directory_;
  Listing* last_ = nullptr;
  void Erase(const std::string& directory);
  // Listings held at most; beyond, the one asked for least lately that the
  // present look has not used is let go, with its descriptor.
  static constexpr std::size_t kMostHeld = 16;
  void LetGoOfOneUnused();
  // True when `host_name` is listed as a symbolic link that leads nowhere.
  bool Dangling(Listing& listing, const std::string& host_name);
};

}  // namespace dorozov
