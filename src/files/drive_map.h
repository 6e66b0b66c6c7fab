#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "files/dos_path.h"
#include "files/host_file_settings.h"
#include "files/host_names.h"
#include "files/look_epoch.h"
#include "files/volume.h"

namespace dorozov {

// The drive letters of a run and the current directory of each, on the
// volumes they lie on, and the completion of DOS paths against them.
class DriveMap {
 public:
  struct Drive {
    bool present = false;
    Volume* volume = nullptr;
    std::string root;                  // canonical path in the volume's Env
    std::vector<std::string> current;  // host names below the root
  };

  // A path completed against its drive: the directory it starts from and
  // the host (UTF-8) names below it, "." and ".." already applied.
  struct Completed {
    char drive = 0;
    Volume* volume = nullptr;
    std::string base;
    std::vector<std::string> names;
    bool trailing_separator = false;
    // The path of the first `count` names as written (of all of them by
    // default): without look-ups, so it names nothing when a name is
    // spelled otherwise on the host.
    std::string AsSpelled(std::size_t count = SIZE_MAX) const {
      std::string path = base;
      for (std::size_t i = 0; i < count && i < names.size(); ++i)
        path = JoinHostPath(path, names[i]);
      return path;
    }
    // AsSpelled of the names before the last: the directory of the entry.
    std::string DirectoryAsSpelled() const {
      return AsSpelled(names.empty() ? 0 : names.size() - 1);
    }
  };

  // Every drive letter is a host directory: the one its setting names, else
  // the working directory; a setting naming no directory makes the drive
  // missing. A drive given an Env of its own lies there. Looks are counted
  // by `epoch`.
  DriveMap(const HostFileSettings& settings, LookEpoch& epoch);

  // The drive `letter` names (either case): 68 when it is missing.
  Drive& DriveOf(char letter);
  char current_drive() const { return current_drive_; }
  // The volume of the host directories, where the working directory lies.
  Volume& host_volume() const { return *volumes_.front(); }
  const std::vector<std::unique_ptr<Volume>>& volumes() const { return volumes_; }
  const std::string& working_directory() const { return working_directory_; }
  // True while a plain name (no drive, no directory) names a file in the
  // working directory: until the current drive or its directory changes.
  bool plain_names_in_working_directory() const { return plain_names_in_working_directory_; }
  // How many times the current drive or a current directory has changed: a
  // directory found from a relative path holds while it stays the same.
  std::uint64_t directory_changes() const { return directory_changes_; }

  // `path` completed against its drive; a plain name is taken in the
  // working directory when `plain_names_in_working_directory`. Raises 64
  // for a name without a host form and 68 for a missing drive.
  Completed Complete(const DosPath& path, bool plain_names_in_working_directory);
  // The same with the map's own rule for plain names.
  Completed Complete(const DosPath& path) {
    return Complete(path, plain_names_in_working_directory_);
  }

  void SetCurrentDrive(char drive);
  // Makes `names` (host names below its root) the current directory of
  // `drive`.
  void SetCurrentDirectory(char drive, std::vector<std::string> names);
  // The current directory of `drive` as DOS shows it: "\" or "\DIR\SUB".
  Text CurrentDirectory(char drive);
  // The host directory a DOROZOV_DRIVE_<L> value names, as the drive roots
  // were found from it: a relative value lies below the working directory.
  std::string DriveSettingPath(const std::string& value) const;

 private:
  Volume& VolumeOf(std::shared_ptr<Env> env, LookEpoch& epoch, const HostFileSettings& settings);

  std::vector<std::unique_ptr<Volume>> volumes_;  // the host volume first
  std::array<Drive, 26> drives_;
  char current_drive_;
  std::string working_directory_;
  bool plain_names_in_working_directory_ = true;
  std::uint64_t directory_changes_ = 1;
};

}  // namespace dorozov
