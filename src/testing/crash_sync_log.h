#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/fault_store_model.h"

namespace dorozov::testing {

// What survives a crash, in the classic model of POSIX durability: a file's
// bytes are on disk as of its last fsync, a directory's entries as of the
// last fsync of the directory; anything newer may be lost. The log is fed by
// the real fsync calls of the process (the test executable is linked with
// -Wl,--wrap=fsync), not by what the file services say they do.
class CrashSyncLog {
 public:
  static CrashSyncLog& Instance();

  // Takes the tree below `root` as on disk and starts watching syncs of
  // files and directories below it; `before_sync` runs before each one.
  void Start(const std::string& root, std::function<void()> before_sync = {});
  void Stop();

  // The tree a crash now would leave. `names_survive`: every directory
  // change reached the disk, synced or not; else only synced ones did.
  // `bytes_survive`: likewise for the bytes of files. A file whose name
  // survives but whose bytes were never synced is empty.
  TreeFiles CrashState(bool names_survive, bool bytes_survive) const;
  // The four states at once: names lost or kept, each with bytes lost or
  // kept, in that order.
  std::vector<TreeFiles> CrashStates() const;
  // States of a file system that writes directory changes in no particular
  // order (as FAT may): of the changes since each directory's last sync,
  // every rename, creation and removal reaches the disk or not on its own,
  // by `seed`; bytes are kept. A change that would give a name twice is
  // left out.
  TreeFiles ReorderedCrashState(unsigned seed) const;

  int file_syncs() const { return file_syncs_; }
  int directory_syncs() const { return directory_syncs_; }

  // Called by the fsync wrapper.
  void BeforeSync(int fd);  // runs the before-sync callback
  void AfterSync(int fd);

 private:
  using Listing = std::map<std::string, ino_t>;  // file name -> inode
  using Tree = std::map<std::string, Listing>;   // by relative directory ("" is the root)
  Tree LiveNames() const;
  TreeFiles StateOf(const Tree& live, bool names_survive, bool bytes_survive) const;
  // The files that `names` lists, with the bytes of the live file when
  // `bytes_survive` and it is still live, else those last synced.
  TreeFiles FilesOf(const Tree& names, const Tree& live, bool bytes_survive) const;
  Listing ListDirectory(const std::string& relative) const;
  std::string RelativePath(int fd) const;
  // The bytes of the live file at `relative`, read again only when its
  // size or modification time changed.
  const std::string& LiveBytes(const std::string& relative) const;

  bool active_ = false;
  bool in_callback_ = false;
  std::string root_;
  std::function<void()> before_sync_;
  Tree durable_names_;
  std::map<ino_t, std::string> durable_bytes_;
  struct Cached {
    ino_t inode = 0;
    off_t size = -1;
    long long modified_ns = -1;
    std::string bytes;
  };
  mutable std::map<std::string, Cached> live_cache_;
  int file_syncs_ = 0;
  int directory_syncs_ = 0;
};

}  // namespace dorozov::testing
