#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "host/directory_handle.h"
#include "host/env.h"

namespace dorozov {

// Exclusive locks on the directories of one Env, so that one run at a time
// works on a store. A lock is taken once per directory (device and inode)
// and held until this object is dropped: flock locks belong to one open
// file description, so a second handle of the same process would conflict
// with the first.
class DirectoryLocks {
 public:
  explicit DirectoryLocks(Env& env) : env_(env) {}

  // Holds the lock on `directory` from now on. Raises 70 when another holder
  // has it, leaving nothing changed; the error's note says that another run
  // holds the store, and names the holder's process where the system's lock
  // table tells it.
  void Acquire(const std::string& directory);

 private:
  Env& env_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, DirectoryHandle> held_;
};

}  // namespace dorozov
