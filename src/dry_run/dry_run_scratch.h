#pragma once

#include <string>

namespace dorozov {

// A fresh private directory below $TMPDIR (else /tmp) that holds the files a
// dry run writes; it is removed with everything in it on destruction.
// Raises 75 when it cannot be made.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dorozov
