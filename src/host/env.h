#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dorozov {

// What stands under a name.
enum class EntryKind : std::uint8_t {
  kUnknown,  // a listing that does not tell; a stat tells
  kFile,     // an ordinary file
  kDirectory,
  kLink,  // a symbolic link, seen only where links are not followed
  kFifo,
  kDevice,  // a character or block device
  kOther,   // a socket or anything else
};

// A stat of an entry. Times are nanoseconds since the epoch; a file system
// that keeps coarser times rounds them as it keeps them.
struct EntryStat {
  EntryKind kind = EntryKind::kUnknown;
  std::uint32_t mode = 0;  // the permission bits (07777)
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // the status change time
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 1;

  bool ordinary_file() const { return kind == EntryKind::kFile; }
  bool directory() const { return kind == EntryKind::kDirectory; }
  // No write permission bit: read-only even to root.
  bool read_only() const { return (mode & 0222) == 0; }
};

// One name of a directory as a listing reads it. `kind` may be kUnknown
// where the file system's listing does not tell; `inode` is 0 where it has
// none to tell.
struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::kUnknown;
  std::uint64_t inode = 0;
};

// How a rename that never replaces a file is done, best first: the
// no-replace flag; a new link and the removal of the old name (the new link
// fails where the target exists); a look at the target and a plain rename
// (FAT and network file systems, which take neither).
enum class RenameMethod : std::uint8_t { kNoReplaceFlag, kLink, kLookThenRename };

// What a file system lets the layer above rest on; one row of the table in
// file_system_traits.h, asked for once per directory.
struct FileSystemTraits {
  // Of the host's own kind (ext4, xfs, btrfs, tmpfs and the like): names
  // differ in case, and the kernel knows its entries first-hand.
  bool host_kind = false;
  // Inode numbers are kept on disk and survive a remount.
  bool inodes_kept = false;
  // Every change of a directory is dated apart from the last look at it, so
  // unchanged directory times mean an unchanged directory.
  bool exact_directory_times = false;
  // The kernel may answer for a name the file system no longer holds (FUSE,
  // network shares): a stat must ask the file system itself (kForceSync).
  bool stats_forced = false;
  // The rename method to try first; a method the file system refuses is
  // left for the next one (rename_without_replacing.h).
  RenameMethod rename_method = RenameMethod::kNoReplaceFlag;
};

// The host calls of the file services: every system call the layer above
// makes goes through one of these, so that an Env in memory, over a disk
// image or one that injects faults can stand in for the host.
//
// Names are reached relative to a directory handle the Env hands out
// (OpenDirectory), or, with the directory handle kByPath, by a whole path
// inside the Env: '/'-separated names from the Env's root "/". Handles are
// the Env's own small values, valid until closed; an Env need not be a file
// descriptor table.
//
// Every call returns 0 on success or an errno value (ENOENT, EEXIST, EACCES,
// ENOSPC, ...) on failure, so that one table maps host failures to DOS codes.
// A call that fails changes nothing, except as noted.
class Env {
 public:
  using Dir = int;
  using File = int;
  // The directory handle that makes a name a whole path.
  static constexpr Dir kByPath = -100;

  // How a file is opened (flags may be combined).
  enum OpenFlags : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,
    kCreate = 1u << 2,     // create the file when the name holds nothing
    kExclusive = 1u << 3,  // with kCreate: EEXIST when the name holds anything
    kNoFollow = 1u << 4,   // ELOOP when the name is a symbolic link
    // Neither wait for a named pipe's writer nor take a terminal: the open
    // returns at once, and reads then may not block until SetBlocking.
    kNonBlocking = 1u << 5,
  };
  // How a name is looked at (flags may be combined).
  enum StatFlags : unsigned {
    kNoFollowLink = 1u << 0,  // a symbolic link is described, not followed
    kForceSync = 1u << 1,     // ask the file system itself, not a cache
  };
  // What Access asks for.
  enum AccessFlags : unsigned {
    kMayWrite = 1u << 0,
    kMaySearch = 1u << 1,  // for a directory: its names may be reached
  };

  virtual ~Env() = default;

  // Directories.
  // Opens the directory `path` (a whole path) as `dir`. With `inheritable`,
  // the handle is kept by a program this one starts (a held lock then
  // lasts while that program runs).
  virtual int OpenDirectory(std::string_view path, Dir& dir, bool inheritable = false) = 0;
  virtual int CloseDirectory(Dir dir) = 0;
  // Every name of `dir` but "." and "..", in the order the file system keeps
  // them; appended to `entries`. On failure `entries` may hold a part.
  virtual int List(Dir dir, std::vector<ListedEntry>& entries) = 0;
  // List, each name shown to `visit` as it is read instead of gathered, so
  // that a large directory is not held twice; on failure some names may
  // have been shown. By default through List.
  virtual int ListEach(Dir dir, const std::function<void(const ListedEntry&)>& visit) {
    std::vector<ListedEntry> entries;
    if (const int error = List(dir, entries); error != 0) return error;
    for (const ListedEntry& entry : entries) visit(entry);
    return 0;
  }
  // Writes `dir`'s names out to disk.
  virtual int SyncDirectory(Dir dir) = 0;
  // Takes an exclusive lock on `dir` without waiting: EWOULDBLOCK when
  // another holder has it, with `holder` set to its process where the
  // system tells it (else 0). The lock lasts until the handle is closed.
  virtual int Lock(Dir dir, long& holder) = 0;
  // The traits of the file system `name` in `dir` lies on; an empty name
  // asks for `dir`'s own.
  virtual int Traits(Dir dir, std::string_view name, FileSystemTraits& traits) = 0;

  // Names.
  // A stat of `name` in `dir`; an empty name describes `dir` itself.
  virtual int Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) = 0;
  // 0 when this process may do what `flags` ask with `name` (EACCES else).
  virtual int Access(Dir dir, std::string_view name, unsigned flags) = 0;
  // The canonical whole path of the existing `path`: links followed, "."
  // and ".." applied.
  virtual int Canonical(std::string_view path, std::string& canonical) = 0;
  // Renames without ever replacing: EEXIST when `to` holds anything;
  // EINVAL or ENOSYS where the file system does not take the no-replace
  // flag (nothing is done then).
  virtual int RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                              std::string_view to) = 0;
  // The plain rename, which replaces an ordinary file under `to`.
  virtual int Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) = 0;
  // A new name `to` for the file `from`: EEXIST when `to` holds anything;
  // EPERM, EOPNOTSUPP, ENOSYS or EMLINK where the file system takes no
  // second name.
  virtual int Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) = 0;
  // Removes the name of a file (not of a directory).
  virtual int Unlink(Dir dir, std::string_view name) = 0;

  // Files.
  // Opens `name` in `dir` as `file` (OpenFlags); a created file gets the
  // permissions the process's mask leaves of rw-rw-rw-.
  virtual int Open(Dir dir, std::string_view name, unsigned flags, File& file) = 0;
  virtual int Close(File file) = 0;
  // Reads up to `size` bytes at `offset` into `data`; `done` is what was
  // read, 0 at the end of the file. May read less than asked.
  virtual int Read(File file, std::uint64_t offset, char* data, std::size_t size,
                   std::size_t& done) = 0;
  // Writes up to `size` bytes at `offset`; `done` is what was written, which
  // may be less than asked (the caller writes the rest or gives up).
  virtual int Write(File file, std::uint64_t offset, const char* data, std::size_t size,
                    std::size_t& done) = 0;
  virtual int Truncate(File file, std::uint64_t length) = 0;
  // Writes the file's data out to disk (its name is its directory's).
  virtual int Sync(File file) = 0;
  virtual int StatFile(File file, EntryStat& info) = 0;
  // Reads of a file opened kNonBlocking wait for data from now on.
  virtual int SetBlocking(File file) = 0;
};

}  // namespace dorozov
