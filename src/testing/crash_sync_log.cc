/*
 * Models what a crash could leave on disk, by recording what each successful fsync below a root
 * directory has made durable. A directory sync saves the names with their inodes and a file sync
 * saves the bytes by inode, so names and contents become durable separately. Start takes the
 * present tree as durable; after that the fsync wrapper feeds the single shared instance until
 * Stop. The crash state methods then combine the durable records with the live tree.
 */
#include "testing/crash_sync_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <random>
#include <set>

extern "C" int __real_fsync(int fd);

// Every fsync of the process passes through here when the executable is
// linked with -Wl,--wrap=fsync.
extern "C" int __wrap_fsync(int fd) {
  // The callback runs while the data of this sync still counts as lost, so it sees the last moment
  // before it becomes durable. A sync that fails records nothing.
  dorozov::testing::CrashSyncLog::Instance().BeforeSync(fd);
  const int result = __real_fsync(fd);
  if (result == 0) dorozov::testing::CrashSyncLog::Instance().AfterSync(fd);
  return result;
}

namespace dorozov::testing {

namespace {

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    // A read error ends the loop just as end of file does, and the bytes read so far are returned.
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return bytes;
}

std::string ReadPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes = ReadAll(fd);
  ::close(fd);
  return bytes;
}

std::string JoinRelative(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

CrashSyncLog& CrashSyncLog::Instance() {
  static CrashSyncLog log;
  return log;
}

CrashSyncLog::Listing CrashSyncLog::ListDirectory(const std::string& relative) const {
  Listing listing;
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return listing;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // lstat does not follow links, so symbolic links are left out along with directories and names
    // that vanish during the scan.
    if (::lstat((path + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    listing[name] = info.st_ino;
  }
  ::closedir(dir);
  return listing;
}

void CrashSyncLog::Start(const std::string& root, std::function<void()> before_sync) {
  root_ = root;
  before_sync_ = std::move(before_sync);
  durable_names_.clear();
  durable_bytes_.clear();
  file_syncs_ = 0;
  directory_syncs_ = 0;
  // The keys set here decide which directories are compared later. Another directory below the
  // root joins when it is first synced; a missing one counts as empty.
  for (const char* relative : {"", "SYS", "AREA0", "AREA1", "AREA2"}) {
    durable_names_[relative] = ListDirectory(relative);
    for (const auto& [name, inode] : durable_names_[relative]) {
      durable_bytes_[inode] = ReadPath(root_ + "/" + JoinRelative(relative, name));
    }
  }
  active_ = true;
}

void CrashSyncLog::Stop() {
  active_ = false;
  before_sync_ = nullptr;
}

// Gives "" for the root itself and "?" for a descriptor outside it. The link holds a resolved
// path, so root_ must be spelled that way too.
std::string CrashSyncLog::RelativePath(int fd) const {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "?";
  const std::string path(target, static_cast<std::size_t>(n));
  if (path == root_) return "";
  // The slash is part of the comparison, so with root /tmp/a the path /tmp/ab/x is not taken as
  // lying below it.
  if (path.compare(0, root_.size() + 1, root_ + "/") != 0) return "?";
  return path.substr(root_.size() + 1);
}

void CrashSyncLog::BeforeSync(int) {
  // The callback may itself call fsync; the flag keeps that inner sync from entering the callback
  // again, though AfterSync still records it.
  if (!active_ || in_callback_ || !before_sync_) return;
  in_callback_ = true;
  before_sync_();
  in_callback_ = false;
}

void CrashSyncLog::AfterSync(int fd) {
  if (!active_) return;
  const std::string relative = RelativePath(fd);
  if (relative == "?") return;
  struct stat info;
  if (::fstat(fd, &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    durable_names_[relative] = ListDirectory(relative);
    ++directory_syncs_;
  } else if (S_ISREG(info.st_mode)) {
    // The descriptor may be write-only; its /proc link opens the same file.
    durable_bytes_[info.st_ino] = ReadPath("/proc/self/fd/" + std::to_string(fd));
    ++file_syncs_;
  }
}

// Rereads a file only when its inode, size or modification time differs from the cached one. The
// reference points into the cache, so a later call for the same path can change what it shows.
const std::string& CrashSyncLog::LiveBytes(const std::string& relative) const {
  Cached& cached = live_cache_[relative];
  struct stat info;
  const std::string path = root_ + "/" + relative;
  if (::stat(path.c_str(), &info) != 0) {
    cached = Cached{};
    return cached.bytes;
  }
  const long long modified_ns =
      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  if (cached.inode != info.st_ino || cached.size != info.st_size ||
      cached.modified_ns != modified_ns) {
    cached = Cached{info.st_ino, info.st_size, modified_ns, ReadPath(path)};
  }
  return cached.bytes;
}

CrashSyncLog::Tree CrashSyncLog::LiveNames() const {
  Tree live;
  for (const auto& [relative, durable] : durable_names_) live[relative] = ListDirectory(relative);
  return live;
}

TreeFiles CrashSyncLog::StateOf(const Tree& live, bool names_survive, bool bytes_survive) const {
  return FilesOf(names_survive ? live : durable_names_, live, bytes_survive);
}

TreeFiles CrashSyncLog::FilesOf(const Tree& names, const Tree& live, bool bytes_survive) const {
  // Where each file lives now, for the bytes that survive with it.
  std::map<ino_t, std::string> live_paths;
  // Without surviving bytes the map stays empty, and every file below falls back to its last
  // synced contents.
  if (bytes_survive) {
    for (const auto& [relative, listing] : live) {
      for (const auto& [name, inode] : listing) live_paths[inode] = JoinRelative(relative, name);
    }
  }
  TreeFiles state;
  for (const auto& [relative, listing] : names) {
    for (const auto& [name, inode] : listing) {
      const std::string path = JoinRelative(relative, name);
      auto found = live_paths.find(inode);
      if (found != live_paths.end()) {
        // Matching goes by inode, not name: if inode 7 is durable as SYS/FILES.TMP but now lives
        // as SYS/FILES.DAT, the state lists FILES.TMP with the bytes read from FILES.DAT.
        state[path] = LiveBytes(found->second);
        continue;
      }
      auto synced = durable_bytes_.find(inode);
      // A name can be durable while its file was never synced; such a file comes back empty.
      state[path] = synced == durable_bytes_.end() ? std::string() : synced->second;
    }
  }
  return state;
}

TreeFiles CrashSyncLog::CrashState(bool names_survive, bool bytes_survive) const {
  return StateOf(LiveNames(), names_survive, bytes_survive);
}

// Starts from the durable names and lets each later name change survive or not by a seeded draw,
// so the same seed on the same tree gives the same state. Bytes are the live ones wherever the
// file still exists.
TreeFiles CrashSyncLog::ReorderedCrashState(unsigned seed) const {
  const Tree live = LiveNames();
  std::mt19937 random(seed);
  Tree reordered;
  for (const auto& [relative, durable] : durable_names_) {
    const Listing& now = live.at(relative);
    std::map<ino_t, std::string> durable_name_of;
    std::map<ino_t, std::string> live_name_of;
    for (const auto& [name, inode] : durable) durable_name_of[inode] = name;
    for (const auto& [name, inode] : now) live_name_of[inode] = name;
    Listing listing = durable;
    // Each file whose name changed, appeared or went is one change.
    std::set<ino_t> inodes;
    for (const auto& [inode, name] : durable_name_of) inodes.insert(inode);
    for (const auto& [inode, name] : live_name_of) inodes.insert(inode);
    for (ino_t inode : inodes) {
      const auto before = durable_name_of.find(inode);
      const auto after = live_name_of.find(inode);
      const bool had = before != durable_name_of.end();
      const bool has = after != live_name_of.end();
      if (had && has && before->second == after->second) continue;
      if ((random() & 1) == 0) continue;
      // A change is dropped while another file holds its new name. Say FILES.DAT is inode 7 and
      // FILES.TMP inode 9, and 9 was renamed over 7: unless the draw first removed 7, inode 9
      // stays FILES.TMP.
      if (has && listing.count(after->second) != 0) continue;
      if (had) listing.erase(before->second);
      if (has) listing[after->second] = inode;
    }
    reordered[relative] = std::move(listing);
  }
  return FilesOf(reordered, live, true);
}

std::vector<TreeFiles> CrashSyncLog::CrashStates() const {
  const Tree live = LiveNames();
  std::vector<TreeFiles> states;
  // The order is fixed: durable names with durable bytes, durable names with live bytes, live
  // names with durable bytes, then everything live.
  for (const bool names : {false, true}) {
    for (const bool bytes : {false, true}) states.push_back(StateOf(live, names, bytes));
  }
  return states;
}

}  // namespace dorozov::testing
