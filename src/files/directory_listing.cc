#include "files/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "files/host_errors.h"
#include "files/host_names.h"

namespace dorozov {

namespace {

bool IsOwnKey(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Linux dates every change of a directory on ext4, xfs and btrfs apart from
// the last look at it (multigrain times) from 6.13 on.
bool KernelDatesChangesApart() {
  static const bool apart = [] {
    struct utsname name;
    if (::uname(&name) != 0) return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 13);
  }();
  return apart;
}

struct stat StatFrom(dev_t device, ino_t inode, mode_t mode, std::uint64_t size,
                     const struct timespec& modified) {
  struct stat info {};
  info.st_dev = device;
  info.st_ino = inode;
  info.st_mode = mode;
  info.st_nlink = 1;
  info.st_size = static_cast<off_t>(size);
  info.st_mtim = modified;
  return info;
}

}  // namespace

bool IsHostKindFileSystem(long type) {
  constexpr long kHostKind[] = {0xEF53 /* ext2-4 */,
                                0x58465342 /* xfs */,
                                0x9123683E /* btrfs */,
                                0x01021994 /* tmpfs */,
                                0xF2F52010 /* f2fs */,
                                0x2FC12FC1 /* zfs */,
                                0x52654973 /* reiserfs */};
  return std::find(std::begin(kHostKind), std::end(kHostKind), type) != std::end(kHostKind);
}

void DirectoryListings::Classify(Listing& listing) const {
  // Of the host's own kind, the ones that date every change of a directory
  // apart; not tmpfs: it dates a removal or a new link with the file's time,
  // which can leave the directory's times as they were.
  constexpr long kDatingApart[] = {0xEF53 /* ext2-4 */, 0x58465342 /* xfs */,
                                   0x9123683E /* btrfs */};
  struct statfs info;
  const bool known = ::fstatfs(listing.fd.get(), &info) == 0;
  const auto type = known ? static_cast<long>(info.f_type) : 0;
  const bool host_kind = known && IsHostKindFileSystem(type);
  if (exact_times_) {
    listing.exact = *exact_times_;
  } else {
    listing.exact =
        host_kind && KernelDatesChangesApart() &&
        std::find(std::begin(kDatingApart), std::end(kDatingApart), type) != std::end(kDatingApart);
  }
  listing.host_kind = host_kind;
  listing.stats_forced = !host_kind;
}

DirectoryListings::Listing* DirectoryListings::Held(const std::string& directory) {
  if (last_ != nullptr && last_directory_ == directory) {
    last_->used = look_;
    return last_;
  }
  auto it = listings_.find(directory);
  if (it != listings_.end()) {
    last_directory_ = directory;
    last_ = &it->second;
    last_->used = look_;
    return last_;
  }
  if (listings_.size() >= kMostHeld) LetGoOfOneUnused();
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return nullptr;
  Listing& listing = listings_[directory];
  listing.device = info.st_dev;
  listing.inode = info.st_ino;
  listing.fd = std::move(fd);
  Classify(listing);
  listing.opened = look_;
  listing.used = look_;
  last_directory_ = directory;
  last_ = &listing;
  return &listing;
}

int DirectoryListings::Descriptor(const std::string& directory) {
  Listing* listing = Held(directory);
  return listing != nullptr ? listing->fd.get() : -1;
}

void DirectoryListings::Read(const std::string& directory, Listing& listing) {
  listing.read = false;
  listing.stale = true;
  listing.names.Clear();
  listing.spellings.clear();
  if (listing.opened != look_) {
    // Read again by its path: the directory may have been moved or removed.
    listing.fd.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.fd) {
      const int error = errno;
      Erase(directory);
      RaiseHostError(error, HostAction::kLookup);
    }
  } else if (::lseek(listing.fd.get(), 0, SEEK_SET) != 0) {
    // The descriptor opened in this look may have been read to its end
    // already: a second reading starts again at the first entry.
    RaiseHostError(errno, HostAction::kLookup);
  }
  listing.opened = look_;
  // Dated before reading, so that a change made while reading makes the
  // next look read it again.
  struct stat info;
  if (::fstat(listing.fd.get(), &info) != 0) RaiseHostError(errno, HostAction::kLookup);
  listing.device = info.st_dev;
  listing.inode = info.st_ino;
  listing.changed = info.st_ctim;
  listing.modified = info.st_mtim;
  alignas(dirent64) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t got = ::getdents64(listing.fd.get(), buffer.data(), buffer.size());
    if (got < 0) RaiseHostError(errno, HostAction::kLookup);
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      Entry listed;
      listed.inode = entry->d_ino;
      listed.type = entry->d_type;
      Remember(listing, std::string(name), listed);
    }
  }
  // A change while reading may have moved a name from a place not yet read
  // to one already passed.
  listing.unsettled = ::fstat(listing.fd.get(), &info) != 0 ||
                      !SameTime(info.st_ctim, listing.changed) ||
                      !SameTime(info.st_mtim, listing.modified);
  // Names that differ only in case: the smallest is taken, whatever the order.
  for (auto& spelled : listing.spellings) std::sort(spelled.second.begin(), spelled.second.end());
  listing.look = look_;
  listing.read = true;
  listing.stale = false;
}

bool DirectoryListings::Unchanged(const std::string& directory, const Listing& listing) {
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && info.st_dev == listing.device &&
         info.st_ino == listing.inode && SameTime(info.st_ctim, listing.changed) &&
         SameTime(info.st_mtim, listing.modified);
}

DirectoryListings::Listing& DirectoryListings::Current(const std::string& directory) {
  Listing* listing = Held(directory);
  if (listing == nullptr) RaiseHostError(errno, HostAction::kLookup);
  if (!listing->read || listing->stale) {
    Read(directory, *listing);
  } else if (listing->look != look_) {
    listing->look = look_;
    if (!Unchanged(directory, *listing)) Read(directory, *listing);
  }
  return *listing;
}

void DirectoryListings::Remember(Listing& listing, const std::string& host_name, Entry entry) {
  listing.names.Assign(host_name, entry);
  if (IsOwnKey(host_name)) return;  // filed under itself
  std::string key = NameKey(host_name);
  if (key == host_name) return;
  std::vector<std::string>& spellings = listing.spellings[key];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), host_name);
  if (at == spellings.end() || *at != host_name) spellings.insert(at, host_name);
}

void DirectoryListings::Forget(Listing& listing, const std::string& host_name) {
  listing.names.Erase(host_name);
  if (IsOwnKey(host_name) || listing.spellings.empty()) return;
  auto hit = listing.spellings.find(NameKey(host_name));
  if (hit == listing.spellings.end()) return;
  std::vector<std::string>& spellings = hit->second;
  spellings.erase(std::remove(spellings.begin(), spellings.end(), host_name), spellings.end());
  if (spellings.empty()) listing.spellings.erase(hit);
}

std::optional<struct stat> DirectoryListings::StatOf(Listing& listing, const std::string& host_name,
                                                     bool* remembered) {
  Entry* listed = listing.names.Find(host_name);
  if (listing.exact && listed != nullptr && listed->looked) {
    const Entry& entry = *listed;
    if (remembered != nullptr) *remembered = true;
    return StatFrom(listing.device, entry.inode, entry.mode, entry.size, entry.modified);
  }
  struct stat info;
  if (!StatNow(listing, host_name, info)) {
    if (errno == ENOENT) return std::nullopt;
    RaiseHostError(errno, HostAction::kLookup);
  }
  if (listed != nullptr && listed->inode == info.st_ino) {
    Entry& entry = *listed;
    entry.looked = true;
    entry.mode = info.st_mode;
    entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified = info.st_mtim;
  }
  return info;
}

bool DirectoryListings::StatNow(const Listing& listing, const std::string& host_name,
                                struct stat& info) {
  if (!listing.stats_forced) return ::fstatat(listing.fd.get(), host_name.c_str(), &info, 0) == 0;
  struct statx got;
  if (::statx(listing.fd.get(), host_name.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &got) !=
      0)
    return false;
  info = {};
  info.st_dev = makedev(got.stx_dev_major, got.stx_dev_minor);
  info.st_ino = got.stx_ino;
  info.st_mode = got.stx_mode;
  info.st_nlink = got.stx_nlink;
  info.st_uid = got.stx_uid;
  info.st_gid = got.stx_gid;
  info.st_rdev = makedev(got.stx_rdev_major, got.stx_rdev_minor);
  info.st_size = static_cast<off_t>(got.stx_size);
  info.st_blksize = static_cast<blksize_t>(got.stx_blksize);
  info.st_blocks = static_cast<blkcnt_t>(got.stx_blocks);
  info.st_atim = {got.stx_atime.tv_sec, got.stx_atime.tv_nsec};
  info.st_mtim = {got.stx_mtime.tv_sec, got.stx_mtime.tv_nsec};
  info.st_ctim = {got.stx_ctime.tv_sec, got.stx_ctime.tv_nsec};
  return true;
}

std::optional<FoundName> DirectoryListings::ProbeSpellings(Listing& listing,
                                                           const std::string& name) {
  constexpr std::size_t kMostLetters = 4;
  constexpr int kRounds = 2;
  std::array<std::size_t, kMostLetters> letters{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (count == kMostLetters) return std::nullopt;
      letters[count++] = i;
    }
  }
  std::string spelling;
  for (int round = 0; round < kRounds; ++round) {
    for (unsigned mask = 0; mask < (1u << count); ++mask) {
      spelling = name;
      for (std::size_t bit = 0; bit < count; ++bit) {
        if ((mask & (1u << bit)) != 0) spelling[letters[bit]] ^= 0x20;
      }
      struct stat info;
      if (::fstatat(listing.fd.get(), spelling.c_str(), &info, 0) == 0) {
        // The listing missed it: read again at the next question.
        if (listing.names.Find(spelling) == nullptr) listing.stale = true;
        return FoundName{spelling, info};
      }
      if (errno != ENOENT) RaiseHostError(errno, HostAction::kLookup);
    }
  }
  return std::nullopt;
}

bool DirectoryListings::Dangling(Listing& listing, const std::string& host_name) {
  const Entry* entry = listing.names.Find(host_name);
  if (entry == nullptr || entry->type != DT_LNK) return false;
  struct stat info;
  return ::fstatat(listing.fd.get(), host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<FoundName> DirectoryListings::Named(Listing& listing, const std::string& host_name) {
  bool remembered = false;
  std::optional<struct stat> info = StatOf(listing, host_name, &remembered);
  if (!info) return std::nullopt;
  return FoundName{host_name, *info, remembered};
}

std::optional<FoundName> DirectoryListings::OtherSpelling(Listing& listing,
                                                          const std::string& name) {
  // A name in ASCII capitals is its own key: with no spellings filed there
  // is no other.
  if (listing.spellings.empty() && IsOwnKey(name)) return std::nullopt;
  const std::string key = NameKey(name);
  if (key != name && (!listing.exact || listing.names.Find(key) != nullptr)) {
    if (auto found = Named(listing, key)) return found;
  }
  auto hit = listing.spellings.find(key);
  if (hit == listing.spellings.end()) return std::nullopt;
  for (const std::string& host_name : hit->second) {
    if (host_name == name) continue;
    if (auto found = Named(listing, host_name)) return found;
    if (Dangling(listing, host_name)) continue;
    listing.stale = true;  // removed behind the layer's back
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<FoundName> DirectoryListings::Find(const std::string& directory,
                                                 const std::string& name) {
  Listing* held = Held(directory);
  if (held == nullptr) {
    // Searchable but not readable: the name as spelled is all there is to go by.
    const int error = errno;
    struct stat info;
    if (::stat(JoinHostPath(directory, name).c_str(), &info) == 0) return FoundName{name, info};
    const std::string key = NameKey(name);
    if (key != name && ::stat(JoinHostPath(directory, key).c_str(), &info) == 0)
      return FoundName{key, info};
    RaiseHostError(error, HostAction::kLookup);
  }
  return Look(directory, name, true);
}

std::optional<FoundName> DirectoryListings::FindOtherSpelling(const std::string& directory,
                                                              const std::string& name) {
  return Look(directory, name, false);
}

std::optional<FoundName> DirectoryListings::Look(const std::string& directory,
                                                 const std::string& name, bool spelled_too) {
  // Whether a name listed was found gone: another program is changing the
  // directory, and may have moved the entry sought past the reading.
  bool vanished = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Listing& listing = Current(directory);
    const bool listed = listing.exact && listing.names.Find(name) != nullptr;
    if (listed || (spelled_too && !listing.exact)) {
      if (auto found = Named(listing, name)) return found;
      // A link that leads nowhere is no file: other spellings are looked at.
      if (listing.exact && !Dangling(listing, name)) {
        listing.stale = true;
        vanished = true;
        continue;
      }
    }
    std::optional<FoundName> found = OtherSpelling(listing, name);
    if (found) return found;
    if (!listing.stale) break;
    vanished = true;
  }
  Listing& listing = Current(directory);
  if (MayLackNames(listing) || (vanished && listing.host_kind))
    return ProbeSpellings(listing, name);
  return std::nullopt;
}

std::vector<FoundName> DirectoryListings::FindAll(const std::string& directory,
                                                  const std::string& name) {
  const std::string key = NameKey(name);
  std::vector<FoundName> found;
  // Whether a name listed was found gone, as in Look.
  bool moved = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Listing& listing = Current(directory);
    found.clear();
    bool vanished = false;
    if (!listing.exact || listing.names.Find(key) != nullptr) {
      if (auto named = Named(listing, key)) {
        found.push_back(std::move(*named));
      } else {
        vanished = listing.exact && !Dangling(listing, key);
      }
    }
    if (auto hit = listing.spellings.find(key); hit != listing.spellings.end()) {
      for (const std::string& host_name : hit->second) {
        if (auto named = Named(listing, host_name)) {
          found.push_back(std::move(*named));
        } else if (!Dangling(listing, host_name)) {
          vanished = true;
        }
      }
    }
    if (!vanished) break;
    moved = true;
    listing.stale = true;  // removed behind the layer's back: read again
  }
  if (found.empty()) {
    Listing& listing = Current(directory);
    if (MayLackNames(listing) || (moved && listing.host_kind)) {
      if (auto probed = ProbeSpellings(listing, name)) found.push_back(std::move(*probed));
    }
  }
  return found;
}

void DirectoryListings::NoteChanging(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  Listing& listing = it->second;
  // Compared by its path in this look already.
  if (listing.read && !listing.stale && listing.look == look_) return;
  // The change goes through the held descriptor: it must still be the
  // directory the path names (a directory above may have been moved).
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0 || info.st_dev != listing.device ||
      info.st_ino != listing.inode) {
    Erase(directory);
    return;
  }
  if (!listing.read || listing.stale) return;
  listing.look = look_;
  if (!SameTime(info.st_ctim, listing.changed) || !SameTime(info.st_mtim, listing.modified))
    listing.stale = true;
}

void DirectoryListings::Retake(Listing& listing) {
  struct stat info;
  if (::fstat(listing.fd.get(), &info) != 0) {
    listing.stale = true;
    return;
  }
  listing.changed = info.st_ctim;
  listing.modified = info.st_mtim;
  listing.look = look_;
}

void DirectoryListings::NoteAdded(const std::string& directory, const std::string& host_name,
                                  const struct stat& info) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || !it->second.read || it->second.stale) return;
  Entry entry;
  entry.inode = info.st_ino;
  entry.type = DT_REG;
  entry.looked = true;
  entry.mode = info.st_mode;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.modified = info.st_mtim;
  Remember(it->second, host_name, entry);
  Retake(it->second);
}

void DirectoryListings::NoteRemoved(const std::string& directory, const std::string& host_name) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || !it->second.read || it->second.stale) return;
  Forget(it->second, host_name);
  Retake(it->second);
}

void DirectoryListings::NoteRenamed(const std::string& from_directory, const std::string& from_name,
                                    const std::string& to_directory, const std::string& to_name) {
  auto from = listings_.find(from_directory);
  auto to = listings_.find(to_directory);
  const auto usable = [this](auto it) {
    return it != listings_.end() && it->second.read && !it->second.stale;
  };
  std::optional<Entry> moved;
  if (usable(from)) {
    if (const Entry* entry = from->second.names.Find(from_name)) moved = *entry;
    Forget(from->second, from_name);
    Retake(from->second);
  }
  if (usable(to)) {
    // An entry the listing did not have is looked at again when asked for.
    Entry entry;
    entry.type = DT_UNKNOWN;
    Remember(to->second, to_name, moved.value_or(entry));
    if (from_directory != to_directory) Retake(to->second);
  }
}

void DirectoryListings::NoteLooked(const std::string& directory, const std::string& host_name,
                                   const struct stat& info) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || !it->second.read) return;
  Entry* entry = it->second.names.Find(host_name);
  if (entry == nullptr || entry->inode != info.st_ino) return;
  entry->looked = true;
  entry->mode = info.st_mode;
  entry->size = static_cast<std::uint64_t>(info.st_size);
  entry->modified = info.st_mtim;
}

void DirectoryListings::NoteWritten(const std::string& directory, const std::string& host_name) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  if (Entry* entry = it->second.names.Find(host_name)) entry->looked = false;
}

void DirectoryListings::NoteSyncing(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || !it->second.exact) return;
  struct stat info;
  Listing& listing = it->second;
  listing.synced = false;
  listing.syncing = ::fstat(listing.fd.get(), &info) == 0;
  listing.synced_changed = info.st_ctim;
  listing.synced_modified = info.st_mtim;
}

void DirectoryListings::NoteSynced(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  it->second.synced = it->second.syncing;
  it->second.syncing = false;
}

bool DirectoryListings::UnchangedSinceSync(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it == listings_.end() || !it->second.exact || !it->second.synced) return false;
  struct stat info;
  const Listing& listing = it->second;
  return ::fstat(listing.fd.get(), &info) == 0 && info.st_nlink != 0 &&
         SameTime(info.st_ctim, listing.synced_changed) &&
         SameTime(info.st_mtim, listing.synced_modified);
}

void DirectoryListings::CheckPath(const std::string& directory, const struct stat& path_info) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  if (it->second.device != path_info.st_dev || it->second.inode != path_info.st_ino)
    Erase(directory);
}

void DirectoryListings::LetGoOfOneUnused() {
  auto oldest = listings_.end();
  for (auto it = listings_.begin(); it != listings_.end(); ++it) {
    // One used in this look may be in use by the caller.
    if (it->second.used == look_) continue;
    if (oldest == listings_.end() || it->second.used < oldest->second.used) oldest = it;
  }
  if (oldest != listings_.end()) Erase(std::string(oldest->first));
}

void DirectoryListings::Erase(const std::string& directory) {
  last_ = nullptr;
  last_directory_.clear();
  listings_.erase(directory);
}

bool DirectoryListings::HasListing(const std::string& directory) const {
  auto it = listings_.find(directory);
  return it != listings_.end() && it->second.read;
}

}  // namespace dorozov
