#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "files/host_file_services.h"
#include "testing/memory_env.h"

namespace dorozov {

// The host's file services on a MemoryEnv, for tests and fuzzers that do not
// need the disk: the drives `drives` names are each an empty directory
// "/L", the first current and holding the working directory; the others
// are missing.
class MemoryFiles : public HostFileServices {
 public:
  explicit MemoryFiles(std::string_view drives = "C")
      : MemoryFiles(std::make_shared<MemoryEnv>(), drives) {}

  MemoryEnv& env() { return *env_; }

  // Creates or replaces the file `path` (a full DOS path, names as on the
  // host) with its directories; `read_only` as the DOS attribute.
  void AddFile(const Text& path, std::string_view bytes, bool read_only = false);
  // Creates the directory `path` (a full DOS path) and those above it.
  void AddDirectory(const Text& path);
  // The bytes of the file `path` names (a DOS path, found as the services
  // find it); nullopt when there is none.
  std::optional<std::string> FileBytes(const Text& path);

 private:
  MemoryFiles(std::shared_ptr<MemoryEnv> env, std::string_view drives);
  // The Env path of the full DOS path `path`, names as given.
  static std::string EnvPath(const Text& path);

  std::shared_ptr<MemoryEnv> env_;
};

}  // namespace dorozov
