#include "files/directory_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/host_errors.h"

namespace dorozov {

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
    if (errno != EINTR) RaiseHostError(errno, HostAction::kLock);
  }
  held_.emplace(key, std::move(fd));
}

}  // namespace dorozov
