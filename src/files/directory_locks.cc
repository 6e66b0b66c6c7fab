#include "files/directory_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/host_errors.h"

namespace dorozov {

void DirectoryLocks::Acquire(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
