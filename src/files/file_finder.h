#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "files/drive_map.h"
#include "files/path_locator.h"

namespace dorozov {

// The ordinary files a DOS pattern names, and the hand-off of the files it
// found by look-up to a DEL that follows.
class FileFinder {
 public:
  FileFinder(DriveMap& drives, PathLocator& locator) : drives_(drives), locator_(locator) {}

  // The names of the ordinary files `pattern` matches, as FindFiles answers.
  std::vector<Text> Find(const Text& pattern);
  // What the last Find found by look-up, when `path` names one of those
  // files as found: a DEL of the names just found needs no second look at
  // them. The entry is taken; nullopt otherwise.
  std::optional<PathLocator::Located> TakeFound(const Text& path);
  // Forgets what was found: a call that may open or move a file.
  void Forget() { found_.clear(); }

 private:
  // The ordinary files of `directory` that `name_pattern`, a name without
  // wildcards, names; they are kept for a DEL that follows.
  std::vector<Text> FindPlainName(Volume& volume, const std::string& directory,
                                  const Text& name_pattern);

  DriveMap& drives_;
  PathLocator& locator_;
  // Files the last Find looked up by name, with their stats.
  struct Found {
    Volume* volume;
    std::string path;
    EntryStat info;
    bool remembered;
  };
  std::vector<Found> found_;
};

}  // namespace dorozov
