#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "files/area_order.h"
#include "files/file_services.h"

namespace dorozov {

class ShellServices;

// The file and shell services of one area of a script carried out apart
// from the others.
class AreaServices {
 public:
  virtual ~AreaServices() = default;
  virtual FileServices& files() = 0;
  virtual ShellServices& shell() = 0;
};

// Services for the areas of a script and how they are carried out; with
// kInOrder there are none, and the run's own services carry the areas out.
struct AreaRun {
  AreaOrder order = AreaOrder::kInOrder;
  std::vector<std::unique_ptr<AreaServices>> areas;
};

// What the built-in command interpreter needs of the host beyond the file
// services of a run: wildcard look-ups, the current drive and directory of
// each drive, and the host path a DOS path names (also for host programs).
// Raises RunErrors with the codes the file services use.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // The ordinary files matching the wildcard name of `pattern` in the
  // directory it names, as names without a directory, in host order.
  virtual std::vector<Text> FindFiles(const Text& pattern) = 0;

  virtual char CurrentDrive() const = 0;
  // Makes `drive` current: 68 when it does not exist.
  virtual void SetCurrentDrive(char drive) = 0;
  // The current directory of `drive` as DOS text from its root: "\AREA0".
  virtual Text CurrentDirectory(char drive) = 0;

  // The host path that `path` names, for messages and for host programs.
  virtual std::string HostPath(const Text& path) = 0;

  // Services of their own for areas whose lines act in `directories` (DOS
  // paths, one per area), `lines` lines in all, when the areas may be
  // carried out apart here: the directories are distinct and each change in
  // one leaves the others as they are. Each area's services start with
  // nothing open and no drive or directory made current by these; what
  // these services had seen of the directories is forgotten, as the areas
  // change them. Raises nothing.
  virtual AreaRun ServicesForAreas(const std::vector<Text>& /*directories*/,
                                   std::size_t /*lines*/) {
    return {};
  }
};

}  // namespace dorozov
