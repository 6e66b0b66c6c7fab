/*
 * Ties a uniquely named temporary directory to the lifetime of one object.
 */
#include "dry_run/dry_run_scratch.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/run_error.h"

namespace dorozov {

ScratchDirectory::ScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dorozov-dry-run.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable buffer ending in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr)
    throw RunError(kPathFileAccessError, "Dry run: no scratch directory in " + pattern);
  path_ = name.data();
}

ScratchDirectory::~ScratchDirectory() {
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace dorozov
