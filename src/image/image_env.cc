/*
 * Answers the Env's file calls from a FAT volume. Calls that take a name turn it and the directory
 * handle into a volume path through VolumePath, then ask volume_ and pass on the error number of
 * its ImageStatus. directories_ holds the path behind each directory handle and files_ the flags
 * behind each open file, so a handle missing from its map is EBADF. Names cross between UTF-8 and
 * Shift-JIS at this border: OnVolume on the way in, OnHost on the way out.
 */
#include "image/image_env.h"

#include <cerrno>
#include <ctime>
#include <span>

#include "base/sjis_codec.h"

namespace dorozov::image {
namespace {

constexpr unsigned char kReadOnly = 0x01;

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A name as the volume holds it, from the host spelling.
std::string OnVolume(std::string_view name) {
  if (IsAscii(name)) return std::string(name);
  bool ok = true;
  std::string sjis = Utf8ToSjis(name, &ok);
  // A name that Shift-JIS cannot hold goes on unchanged, and the volume decides what becomes of
  // it.
  return ok ? sjis : std::string(name);
}

// A name of the volume as the host spells it.
std::string OnHost(const std::string& name) {
  if (IsAscii(name)) return name;
  bool ok = true;
  std::string utf8 = SjisToUtf8(name, &ok);
  return ok ? utf8 : name;
}

// A DOS date and time, which are local time, in nanoseconds since the epoch.
std::int64_t Nanoseconds(const DosTimestamp& stamp) {
  if (stamp.date == 0) return 0;
  std::tm time{};
  // The date packs years since 1980, month and day: 5A21h is 45, 1 and 1, so 1 January 2025. The
  // time 6C3Dh is 13:33 and 29 steps of two seconds, 58 seconds.
  time.tm_year = 80 + (stamp.date >> 9);
  time.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  time.tm_mday = stamp.date & 0x1F;
  time.tm_hour = stamp.time >> 11;
  time.tm_min = (stamp.time >> 5) & 0x3F;
  time.tm_sec = (stamp.time & 0x1F) * 2;
  time.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&time);
  return seconds == static_cast<std::time_t>(-1)
             ? 0
             : static_cast<std::int64_t>(seconds) * 1'000'000'000;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

FileSystemTraits ImageEnv::VolumeTraits() {
  return FileSystemTraits{.host_kind = false,
                          .inodes_kept = false,
                          .exact_directory_times = false,
                          .stats_forced = false,
                          .rename_method = RenameMethod::kNoReplaceFlag};
}

// Builds the path as a stack of names: those of the directory first, then each part of name
// pushed, or one popped for "..". From directory "DATA", "../other/./x" gives "other/x". No part
// is looked up here, so the path may name nothing.
int ImageEnv::VolumePath(Dir dir, std::string_view name, std::string& path) const {
  std::vector<std::string> names;
  if (dir != kByPath) {
    const auto found = directories_.find(dir);
    if (found == directories_.end()) return EBADF;
    // An absolute name starts from the root, yet the handle beside it must still be a known one.
    if (!name.starts_with('/')) {
      // Stored paths came out of this method, so their names are in the volume's spelling already
      // and free of "." and "..": they must not be converted twice.
      std::string_view base = found->second;
      while (!base.empty()) {
        const std::size_t slash = base.find('/');
        names.emplace_back(base.substr(0, slash));
        base = slash == std::string_view::npos ? std::string_view() : base.substr(slash + 1);
      }
    }
  }
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (names.empty()) return ENOENT;
      names.pop_back();
      continue;
    }
    names.push_back(OnVolume(part));
  }
  path.clear();
  for (const std::string& part : names) path = Join(path, part);
  return 0;
}

EntryStat ImageEnv::StatOf(const FatEntry& entry) const {
  EntryStat info;
  const bool read_only = (entry.attributes & kReadOnly) != 0;
  info.kind = entry.directory ? EntryKind::kDirectory : EntryKind::kFile;
  info.mode = entry.directory ? (read_only ? 0555 : 0777) : (read_only ? 0444 : 0666);
  info.size = entry.directory ? 0 : entry.size;
  info.modified_ns = Nanoseconds(entry.written);
  info.changed_ns = info.modified_ns;
  info.device = device_;
  if (entry.directory) {
    // Data clusters are numbered from 2, so 1 is free to stand for the root, whose first cluster
    // is 0.
    info.inode = entry.first_cluster == 0 ? 1 : entry.first_cluster;
  } else if (entry.first_cluster != 0) {
    // An empty file that gets its first cluster gets a new inode with it; until then directory
    // cluster 5 and slot 3 make 2^40 + 5 * 2^20 + 3.
    info.inode = entry.first_cluster;
  } else {
    // Cluster numbers stay below 2^16, so an empty file's place cannot
    // meet one.
    info.inode =
        (std::uint64_t{1} << 40) | (std::uint64_t{entry.directory_cluster} << 20) | entry.slot;
  }
  info.links = 1;
  return info;
}

int ImageEnv::OpenDirectory(std::string_view path, Dir& dir, bool inheritable) {
  (void)inheritable;  // the lock lies on the image, held by the run itself
  std::string at;
  if (const int error = VolumePath(kByPath, path, at); error != 0) return error;
  FatEntry entry;
  if (const ImageStatus status = volume_.Stat(at, &entry); !status.ok())
    return status.error_number();
  if (!entry.directory) return ENOTDIR;
  // Handle numbers go up and are not used again, so a handle kept past CloseDirectory meets EBADF
  // and not some other directory.
  dir = next_directory_++;
  directories_[dir] = at;
  return 0;
}

int ImageEnv::CloseDirectory(Dir dir) { return directories_.erase(dir) == 1 ? 0 : EBADF; }

int ImageEnv::List(Dir dir, std::vector<ListedEntry>& entries) {
  std::string at;
  if (const int error = VolumePath(dir, "", at); error != 0) return error;
  std::vector<FatEntry> listed;
  if (const ImageStatus status = volume_.List(at, &listed); !status.ok())
    return status.error_number();
  for (const FatEntry& entry : listed) {
    const EntryStat info = StatOf(entry);
    entries.push_back(ListedEntry{OnHost(entry.name), info.kind, info.inode});
  }
  return 0;
}

int ImageEnv::SyncDirectory(Dir dir) {
  if (!directories_.contains(dir)) return EBADF;
  return volume_.Sync().error_number();
}

int ImageEnv::Lock(Dir dir, long& holder) {
  // No process number is known for the lock's holder, so 0 is given also when the lock is refused.
  holder = 0;
  if (!directories_.contains(dir)) return EBADF;
  return disk_.Lock().error_number();
}

int ImageEnv::Traits(Dir dir, std::string_view name, FileSystemTraits& traits) {
  EntryStat info;
  if (const int error = Stat(dir, name, 0, info); error != 0) return error;
  traits = VolumeTraits();
  return 0;
}

int ImageEnv::Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) {
  (void)flags;  // no links to follow, no cache before the volume
  std::string at;
  if (const int error = VolumePath(dir, name, at); error != 0) return error;
  FatEntry entry;
  if (const ImageStatus status = volume_.Stat(at, &entry); !status.ok())
    return status.error_number();
  info = StatOf(entry);
  return 0;
}

int ImageEnv::Access(Dir dir, std::string_view name, unsigned flags) {
  EntryStat info;
  if (const int error = Stat(dir, name, 0, info); error != 0) return error;
  // The Stat above has settled that the name exists; with no flag set that is the whole check. A
  // read-only image comes before a read-only entry, so both together give EROFS, as in Open.
  if ((flags & kMayWrite) != 0) {
    if (!disk_.writable()) return EROFS;
    if (info.read_only()) return EACCES;
  }
  if ((flags & kMaySearch) != 0 && !info.directory()) return EACCES;
  return 0;
}

int ImageEnv::Canonical(std::string_view path, std::string& canonical) {
  std::string at;
  if (const int error = VolumePath(kByPath, path, at); error != 0) return error;
  // Each name as the volume spells it.
  std::string spelled;
  canonical.clear();
  std::string_view rest = at;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // spelled grows by the names as asked for, canonical by the names the entries hold:
    // "/data/1.kpx" can come back as "/DATA/1.KPX".
    spelled = Join(spelled, std::string(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    FatEntry entry;
    if (const ImageStatus status = volume_.Stat(spelled, &entry); !status.ok())
      return status.error_number();
    if (!rest.empty() && !entry.directory) return ENOTDIR;
    canonical += "/" + OnHost(entry.name);
  }
  if (canonical.empty()) canonical = "/";
  return 0;
}

int ImageEnv::RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                              std::string_view to) {
  std::string source, target;
  if (const int error = VolumePath(from_dir, from, source); error != 0) return error;
  if (const int error = VolumePath(to_dir, to, target); error != 0) return error;
  // The volume itself refuses a taken target with EEXIST, so no look beforehand is needed.
  return volume_.Rename(source, target).error_number();
}

int ImageEnv::Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  std::string source, target;
  if (const int error = VolumePath(from_dir, from, source); error != 0) return error;
  if (const int error = VolumePath(to_dir, to, target); error != 0) return error;
  FatEntry old_entry, new_entry;
  if (const ImageStatus status = volume_.Stat(source, &old_entry); !status.ok())
    return status.error_number();
  // The target is looked up before anything changes. If absent, a plain rename does; if it is the
  // source's own entry, perhaps in other case, that must be caught before the Delete below removes
  // the one file there is.
  const ImageStatus looked = volume_.Stat(target, &new_entry);
  if (looked.error_number() == ENOENT) return volume_.Rename(source, target).error_number();
  if (!looked.ok()) return looked.error_number();
  // The same entry under both names: nothing to do, as the host does.
  if (new_entry.directory_cluster == old_entry.directory_cluster &&
      new_entry.slot == old_entry.slot)
    return 0;
  // A target directory is not replaced even when empty.
  if (new_entry.directory) return old_entry.directory ? ENOTEMPTY : EISDIR;
  if (old_entry.directory) return ENOTDIR;
  // Not atomic on FAT: the replaced file goes first. The layer above never
  // asks for it (RenameNoReplace is the method of these volumes).
  if (const ImageStatus status = volume_.Delete(target); !status.ok()) return status.error_number();
  return volume_.Rename(source, target).error_number();
}

int ImageEnv::Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  EntryStat info;
  if (const int error = Stat(from_dir, from, 0, info); error != 0) return error;
  if (Stat(to_dir, to, 0, info) == 0) return EEXIST;
  return EPERM;
}

int ImageEnv::Unlink(Dir dir, std::string_view name) {
  std::string at;
  if (const int error = VolumePath(dir, name, at); error != 0) return error;
  return volume_.Delete(at).error_number();
}

// Files are numbered by the volume, directories from 1 << 30 by this Env, and both lie in files_,
// where the directory flag tells them apart. The flags are kept for the checks in Read, Write and
// Truncate.
int ImageEnv::Open(Dir dir, std::string_view name, unsigned flags, File& file) {
  std::string at;
  if (const int error = VolumePath(dir, name, at); error != 0) return error;
  const bool writing = (flags & kWrite) != 0;
  FatEntry entry;
  const ImageStatus looked = volume_.Stat(at, &entry);
  int handle = 0;
  if (looked.ok()) {
    // kCreate alone opens a file that exists; with kExclusive its being there is the error.
    if ((flags & kCreate) != 0 && (flags & kExclusive) != 0) return EEXIST;
    if (entry.directory) {
      if (writing) return EISDIR;
      file = next_directory_file_++;
      files_[file] = OpenEntry{flags, true, at};
      return 0;
    }
    if (writing && !disk_.writable()) return EROFS;
    if (writing && (entry.attributes & kReadOnly) != 0) return EACCES;
    if (const ImageStatus status = volume_.OpenFile(at, &handle); !status.ok())
      return status.error_number();
  } else {
    // A missing name is created when asked for; a lookup that failed in another way must not turn
    // into a create.
    if (looked.error_number() != ENOENT || (flags & kCreate) == 0) return looked.error_number();
    if (const ImageStatus status = volume_.CreateFile(at, &handle); !status.ok())
      return status.error_number();
  }
  file = handle;
  files_[handle] = OpenEntry{flags, false, {}};
  return 0;
}

int ImageEnv::Close(File file) {
  const auto open = files_.find(file);
  if (open == files_.end()) return EBADF;
  // Copied out because erase ends the iterator. The handle is gone from files_ even when the
  // volume's Close then fails.
  const bool directory = open->second.directory;
  files_.erase(open);
  return directory ? 0 : volume_.Close(file).error_number();
}

int ImageEnv::Read(File file, std::uint64_t offset, char* data, std::size_t size,
                   std::size_t& done) {
  done = 0;
  const auto open = files_.find(file);
  if (open == files_.end()) return EBADF;
  // Refused for writing alone; flags with neither bit still read.
  if ((open->second.flags & kWrite) != 0 && (open->second.flags & kRead) == 0) return EBADF;
  if (open->second.directory) return EISDIR;
  return volume_.Read(file, offset, std::span(reinterpret_cast<unsigned char*>(data), size), &done)
      .error_number();
}

int ImageEnv::Write(File file, std::uint64_t offset, const char* data, std::size_t size,
                    std::size_t& done) {
  done = 0;
  const auto open = files_.find(file);
  if (open == files_.end() || (open->second.flags & kWrite) == 0) return EBADF;
  const ImageStatus status =
      volume_.Write(file, offset, std::span(reinterpret_cast<const unsigned char*>(data), size));
  if (!status.ok()) return status.error_number();
  // The volume gives no count for a write, so done is either size or the 0 set above.
  done = size;
  return 0;
}

int ImageEnv::Truncate(File file, std::uint64_t length) {
  const auto open = files_.find(file);
  if (open == files_.end()) return EBADF;
  if ((open->second.flags & kWrite) == 0) return EINVAL;
  return volume_.Truncate(file, length).error_number();
}

int ImageEnv::Sync(File file) {
  if (!files_.contains(file)) return EBADF;
  return volume_.Sync().error_number();
}

int ImageEnv::StatFile(File file, EntryStat& info) {
  const auto open = files_.find(file);
  if (open == files_.end()) return EBADF;
  FatEntry entry;
  // A directory has no handle in the volume, so it is looked up by its path again.
  const ImageStatus status = open->second.directory ? volume_.Stat(open->second.path, &entry)
                                                    : volume_.StatOpen(file, &entry);
  if (!status.ok()) return status.error_number();
  info = StatOf(entry);
  return 0;
}

int ImageEnv::SetBlocking(File file) { return files_.contains(file) ? 0 : EBADF; }

}  // namespace dorozov::image
