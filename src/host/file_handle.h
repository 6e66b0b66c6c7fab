#pragma once

#include <utility>

#include "host/env.h"

namespace dorozov {

// Owns one file handle of an Env until it is released, and closes it when
// dropped before.
class FileHandle {
 public:
  static constexpr Env::File kNone = -1;

  FileHandle(Env& env, Env::File file) : env_(env), file_(file) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (file_ != kNone) env_.Close(file_);
  }

  // The handle, which the caller owns from now on.
  Env::File release() { return std::exchange(file_, kNone); }

 private:
  Env& env_;
  Env::File file_;
};

}  // namespace dorozov
