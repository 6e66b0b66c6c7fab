/*
 * Turns each Env call into host system calls and hands back 0 or an errno value. Names arrive as
 * string views and are copied to end in NUL; a handle is the descriptor itself, and kByPath
 * becomes AT_FDCWD or selects the path form of a call. Small converters bring modes, listing types
 * and times into Env's terms. The object has no fields, but descriptors carry state in the kernel:
 * the listing offset, the lock and the blocking flag, so calls that share a descriptor affect each
 * other.
 */
#include "host/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/file_system_traits.h"

namespace dorozov {

namespace {

// The names the calls take: NUL-terminated copies.
std::string Name(std::string_view name) { return std::string(name); }

// The kernel ignores the descriptor when a path starts with '/', so AT_FDCWD serves whole paths.
int AtFd(Env::Dir dir) { return dir == Env::kByPath ? AT_FDCWD : dir; }

// Reads errno while the caller's full expression is still running, before its temporary name
// copies are freed.
int Result(int status) { return status == 0 ? 0 : errno; }

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::kDevice;
  return EntryKind::kOther;
}

// DT_UNKNOWN stays apart from the default: it tells the caller to stat the name, while kOther (a
// socket, say) is a final answer.
EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_FIFO:
      return EntryKind::kFifo;
    case DT_CHR:
    case DT_BLK:
      return EntryKind::kDevice;
    case DT_UNKNOWN:
      return EntryKind::kUnknown;
    default:
      return EntryKind::kOther;
  }
}

// Widened before multiplying, so the product is taken in 64 bits: 2 s and 5 ns give 2000000005.
// Before the epoch tv_sec is negative and tv_nsec still counts forward: -1 s and 999999999 ns give
// -1.
std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

EntryStat FromStat(const struct stat& info) {
  EntryStat entry;
  entry.kind = KindOfMode(info.st_mode);
  // Drops the file type bits, which `kind` already tells: 0100644 becomes 0644.
  entry.mode = info.st_mode & 07777;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  entry.modified_ns = Nanoseconds(info.st_mtim);
  entry.changed_ns = Nanoseconds(info.st_ctim);
  entry.device = static_cast<std::uint64_t>(info.st_dev);
  entry.inode = static_cast<std::uint64_t>(info.st_ino);
  entry.links = static_cast<std::uint64_t>(info.st_nlink);
  return entry;
}

// The process that holds a flock on the file `info` describes, as the
// system's lock table tells it; 0 when it does not (no such table, or the
// lock is gone meanwhile). The table names a lock's file by device and
// inode, "MAJOR:MINOR:INODE" with the device numbers in hexadecimal.
long LockHolder(const struct stat& info) {
  std::ifstream table("/proc/locks");
  char file[64];
  // Two digits at least for each device number, as the table prints them: device 8:1 with inode 42
  // gives "08:01:42".
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  for (std::string line; std::getline(table, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line
    // has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, advisory, access, holder, where;
    fields >> number >> kind >> advisory >> access >> holder >> where;
    // On a waiter's line "->" lands in `kind`, so a process still waiting is never taken for the
    // holder. A line cut short leaves `where` empty and does not match either.
    if (kind != "FLOCK" || where != file) continue;
    try {
      return std::stol(holder);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

PosixEnv& PosixEnv::Instance() {
  static PosixEnv env;
  return env;
}

int PosixEnv::OpenDirectory(std::string_view path, Dir& dir, bool inheritable) {
  // Opened for reading, not with O_PATH, because listing, fsync and flock need a real open. An
  // flock belongs to the open file description, which an inherited descriptor shares; that is how
  // a started program keeps the lock.
  const int fd = ::open(Name(path).c_str(), O_RDONLY | O_DIRECTORY | (inheritable ? 0 : O_CLOEXEC));
  if (fd < 0) return errno;
  dir = fd;
  return 0;
}

// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one opened since under the same number.
int PosixEnv::CloseDirectory(Dir dir) { return Result(::close(dir)); }

// The base class builds ListEach on List; here it is the other way round. Without the ListEach
// override below, the two would call each other without end.
int PosixEnv::List(Dir dir, std::vector<ListedEntry>& entries) {
  return ListEach(dir, [&entries](const ListedEntry& entry) { entries.push_back(entry); });
}

// `visit` must not list the same handle, since both listings would move one offset, and must copy
// what it keeps: the entry it is shown is overwritten by the next.
int PosixEnv::ListEach(Dir dir, const std::function<void(const ListedEntry&)>& visit) {
  // From the first entry, whatever an earlier listing left the offset at.
  if (::lseek(dir, 0, SEEK_SET) != 0) return errno;
  // Aligned because the records are read in place as dirent64.
  alignas(dirent64) std::array<char, 32768> buffer;
  ListedEntry listed;
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      // Steps on before the skip below, so that "." and ".." cannot hold the loop in place.
      // Records vary in length, and d_reclen includes their padding.
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      listed.name.assign(name);
      listed.kind = KindOfType(entry->d_type);
      listed.inode = static_cast<std::uint64_t>(entry->d_ino);
      visit(listed);
    }
  }
}

int PosixEnv::SyncDirectory(Dir dir) { return Result(::fsync(dir)); }

int PosixEnv::Lock(Dir dir, long& holder) {
  holder = 0;
  while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      struct stat info;
      if (::fstat(dir, &info) == 0) holder = LockHolder(info);
      // The constant, not errno, which the lookup of the holder may have changed.
      return EWOULDBLOCK;
    }
    if (errno != EINTR) return errno;
  }
  return 0;
}

// When statfs itself fails, `traits` is still filled in, as for an unknown file system with
// stats_forced set; DirectoryPool ignores the error and keeps these. A name that cannot be opened
// leaves `traits` untouched.
int PosixEnv::Traits(Dir dir, std::string_view name, FileSystemTraits& traits) {
  struct statfs info;
  int status;
  if (dir == kByPath) {
    status = ::statfs(Name(name).c_str(), &info);
  } else if (name.empty()) {
    status = ::fstatfs(dir, &info);
  } else {
    // A name in a directory: reached by its own descriptor.
    const int fd = ::openat(dir, Name(name).c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno;
    status = ::fstatfs(fd, &info);
    ::close(fd);
  }
  const int error = status == 0 ? 0 : errno;
  traits = HostFileSystemTraits(static_cast<long>(info.f_type), error == 0);
  return error;
}

int PosixEnv::Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) {
  const std::string path = Name(name);
  int at_flags = (flags & kNoFollowLink) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
  // Lets statx describe `dir` itself; with a directory handle, the unforced branch uses fstat for
  // that instead.
  if (name.empty()) at_flags |= AT_EMPTY_PATH;
  if ((flags & kForceSync) == 0) {
    struct stat got;
    int status;
    if (dir == kByPath) {
      status =
          (flags & kNoFollowLink) != 0 ? ::lstat(path.c_str(), &got) : ::stat(path.c_str(), &got);
    } else if (name.empty()) {
      status = ::fstat(dir, &got);
    } else {
      status = ::fstatat(dir, path.c_str(), &got, at_flags);
    }
    if (status != 0) return errno;
    info = FromStat(got);
    return 0;
  }
  struct statx got;
  if (::statx(AtFd(dir), path.c_str(), at_flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &got) !=
      0)
    return errno;
  info = EntryStat{};
  info.kind = KindOfMode(got.stx_mode);
  info.mode = got.stx_mode & 07777;
  info.size = got.stx_size;
  info.modified_ns =
      static_cast<std::int64_t>(got.stx_mtime.tv_sec) * 1'000'000'000 + got.stx_mtime.tv_nsec;
  info.changed_ns =
      static_cast<std::int64_t>(got.stx_ctime.tv_sec) * 1'000'000'000 + got.stx_ctime.tv_nsec;
  // Packed as st_dev is, so that devices compare equal whichever branch filled them in.
  info.device = static_cast<std::uint64_t>(makedev(got.stx_dev_major, got.stx_dev_minor));
  info.inode = got.stx_ino;
  info.links = got.stx_nlink;
  return 0;
}

int PosixEnv::Access(Dir dir, std::string_view name, unsigned flags) {
  int mode = 0;
  if ((flags & kMayWrite) != 0) mode |= W_OK;
  if ((flags & kMaySearch) != 0) mode |= X_OK;
  // With no flags, only the existence of the name is asked. Both calls below judge by the real
  // user and group IDs, not the effective ones.
  if (mode == 0) mode = F_OK;
  if (dir == kByPath) return Result(::access(Name(name).c_str(), mode));
  return Result(::faccessat(dir, Name(name).c_str(), mode, 0));
}

int PosixEnv::Canonical(std::string_view path, std::string& canonical) {
  char* resolved = ::realpath(Name(path).c_str(), nullptr);
  if (resolved == nullptr) return errno;
  canonical = resolved;
  std::free(resolved);
  return 0;
}

int PosixEnv::RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                              std::string_view to) {
  // The kernel checks the target and renames in one step, so no other process can create `to` in
  // between.
  return Result(::renameat2(AtFd(from_dir), Name(from).c_str(), AtFd(to_dir), Name(to).c_str(),
                            RENAME_NOREPLACE));
}

int PosixEnv::Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  return Result(::renameat(AtFd(from_dir), Name(from).c_str(), AtFd(to_dir), Name(to).c_str()));
}

int PosixEnv::Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) {
  // Without AT_SYMLINK_FOLLOW, a symbolic link `from` gets a second name itself, not the file it
  // points to.
  return Result(::linkat(AtFd(from_dir), Name(from).c_str(), AtFd(to_dir), Name(to).c_str(), 0));
}

int PosixEnv::Unlink(Dir dir, std::string_view name) {
  // Without AT_REMOVEDIR, a directory is refused.
  return Result(::unlinkat(AtFd(dir), Name(name).c_str(), 0));
}

int PosixEnv::Open(Dir dir, std::string_view name, unsigned flags, File& file) {
  int open_flags = O_CLOEXEC;
  if ((flags & kRead) != 0 && (flags & kWrite) != 0) {
    open_flags |= O_RDWR;
  } else if ((flags & kWrite) != 0) {
    open_flags |= O_WRONLY;
  } else {
    open_flags |= O_RDONLY;
  }
  if ((flags & kCreate) != 0) open_flags |= O_CREAT;
  if ((flags & kExclusive) != 0) open_flags |= O_EXCL;
  if ((flags & kNoFollow) != 0) open_flags |= O_NOFOLLOW;
  if ((flags & kNonBlocking) != 0) open_flags |= O_NONBLOCK | O_NOCTTY;
  // A create may find an existing terminal under the name, which must not become the process's
  // controlling one.
  if ((flags & kCreate) != 0) open_flags |= O_NOCTTY;
  // The mode counts only when a file is created, less the process's mask: 022 leaves 0644.
  const int fd = ::openat(AtFd(dir), Name(name).c_str(), open_flags, 0666);
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

int PosixEnv::Close(File file) { return Result(::close(file)); }

int PosixEnv::Read(File file, std::uint64_t offset, char* data, std::size_t size,
                   std::size_t& done) {
  done = 0;
  for (;;) {
    // Takes its own offset and leaves the descriptor's alone. EINTR means nothing was transferred,
    // so the same call can be repeated; a short read is returned as it is.
    const ssize_t n = ::pread(file, data, size, static_cast<off_t>(offset));
    if (n >= 0) {
      done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int PosixEnv::Write(File file, std::uint64_t offset, const char* data, std::size_t size,
                    std::size_t& done) {
  done = 0;
  for (;;) {
    const ssize_t n = ::pwrite(file, data, size, static_cast<off_t>(offset));
    if (n >= 0) {
      done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int PosixEnv::Truncate(File file, std::uint64_t length) {
  while (::ftruncate(file, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int PosixEnv::Sync(File file) { return Result(::fsync(file)); }

int PosixEnv::StatFile(File file, EntryStat& info) {
  struct stat got;
  if (::fstat(file, &got) != 0) return errno;
  info = FromStat(got);
  return 0;
}

// Sets all status flags to none. That clears O_NONBLOCK and loses nothing else, since Open sets no
// other flag F_SETFL can change; the access mode stays.
int PosixEnv::SetBlocking(File file) { return Result(::fcntl(file, F_SETFL, 0)); }

}  // namespace dorozov
