#pragma once

#include <string>
#include <vector>

#include "base/text.h"

namespace dorozov {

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
};

}  // namespace dorozov
