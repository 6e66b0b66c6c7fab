#include "files/directory_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/run_error.h"
#include "files/host_errors.h"

namespace dorozov {

namespace {

// The process that holds a flock on the file `info` describes, as the
// system's lock table tells it; 0 when it does not (no such table, or the
// lock is gone meanwhile). The table names a lock's file by device and
// inode, "MAJOR:MINOR:INODE" with the device numbers in hexadecimal.
long LockHolder(const struct stat& info) {
  std::ifstream table("/proc/locks");
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  for (std::string line; std::getline(table, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line
    // has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, advisory, access, holder, where;
    fields >> number >> kind >> advisory >> access >> holder >> where;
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

void DirectoryLocks::Acquire(const std::string& directory) {
  // Not closed on exec: a host program that carries out the master script
  // holds the lock with the run, so that a run killed meanwhile does not let
  // the next one start while the program still renames files.
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) RaiseHostError(errno, HostAction::kLock);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseHostError(errno, HostAction::kLock);
  auto key = std::make_pair(info.st_dev, info.st_ino);
  if (held_.count(key) != 0) return;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      RunError error(DosErrorFor(errno, HostAction::kLock));
      const long holder = LockHolder(info);
      error.set_note("another run holds the lock on this store" +
                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
      throw error;
    }
    if (errno != EINTR) RaiseHostError(errno, HostAction::kLock);
  }
  held_.emplace(key, std::move(fd));
}

}  // namespace dorozov
