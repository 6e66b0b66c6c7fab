#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace dorozov {

// Exclusive locks on host directories, so that one run at a time works on a
// store. A lock is taken once per directory (device and inode) and held until
// this object is dropped: flock locks belong to one open file description,
// so a second descriptor of the same process would conflict with the first.
class DirectoryLocks {
 public:
  // Holds the lock on `directory` from now on. Raises 70 when another holder
  // has it, leaving nothing changed; the error's note says that another run
  // holds the store, and names the holder's process where the system's lock
  // table tells it.
  void Acquire(const std::string& directory);

 private:
  std::map<std::pair<dev_t, ino_t>, UniqueFd> held_;
};

}  // namespace dorozov
