#pragma once

#include <cstddef>

#include "base/text.h"
#include "files/drive_map.h"
#include "files/file_services.h"
#include "files/open_file_table.h"
#include "files/path_locator.h"

namespace dorozov {

// Opens files under file numbers with the checks of FileServices::Open.
class FileOpener {
 public:
  FileOpener(DriveMap& drives, PathLocator& locator, OpenFileTable& files)
      : drives_(drives), locator_(locator), files_(files) {}

  // Opens an existing file for input when it exists exactly as spelled,
  // with the checks of Open; false, having changed nothing, when it does not
  // open that way and the name must be looked up without regard to case.
  bool OpenInputAsSpelled(std::size_t slot, const Text& path);
  // Opens what `located` (the DOS `path`) names as file `slot` with the
  // checks of Open: an existing ordinary file, or a new one for the modes
  // that create.
  void OpenLocated(std::size_t slot, const PathLocator::Located& located, OpenMode mode,
                   const Text& path);

 private:
  // OpenInputAsSpelled of `name` in the host `directory` of `volume`.
  bool OpenInputIn(std::size_t slot, const Text& path, Volume& volume, const std::string& directory,
                   const std::string& name);
  // Opens a new file for line output where `located` points: a stale file of
  // one name is removed first, anything else under the name is refused, and
  // the file is created exclusively, so no link is followed.
  void OpenNewFile(std::size_t slot, const PathLocator::Located& located, OpenMode mode,
                   const Text& path);

  DriveMap& drives_;
  PathLocator& locator_;
  OpenFileTable& files_;
};

}  // namespace dorozov
