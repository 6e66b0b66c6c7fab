#include "files/directory_locks.h"

#include <cerrno>

#include "base/run_error.h"
#include "files/host_errors.h"

namespace dorozov {

void DirectoryLocks::Acquire(const std::string& directory) {
  // Inherited: a host program that carries out the master script holds the
  // lock with the run, so that a run killed meanwhile does not let the next
  // one start while the program still renames files.
  Env::Dir dir = DirectoryHandle::kNone;
  if (const int error = env_.OpenDirectory(directory, dir, true); error != 0)
    RaiseHostError(error, HostAction::kLock);
  DirectoryHandle handle(env_, dir);
  EntryStat info;
  if (const int error = env_.Stat(dir, "", 0, info); error != 0)
    RaiseHostError(error, HostAction::kLock);
  auto key = std::make_pair(info.device, info.inode);
  if (held_.count(key) != 0) return;
  long holder = 0;
  if (const int error = env_.Lock(dir, holder); error != 0) {
    if (error != EWOULDBLOCK) RaiseHostError(error, HostAction::kLock);
    RunError refusal(DosErrorFor(error, HostAction::kLock));
    refusal.set_note("another run holds the lock on this store" +
                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
    throw refusal;
  }
  held_.emplace(key, std::move(handle));
}

}  // namespace dorozov
