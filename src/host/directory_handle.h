/*
 * Ties an open Env directory to one object that can be moved but not copied, so two owners never
 * close the same handle. The Env is held by plain pointer and must outlive the object.
 */
#pragma once

#include <utility>

#include "host/env.h"

namespace dorozov {

// Owns one directory handle of an Env and closes it when dropped.
class DirectoryHandle {
 public:
  static constexpr Env::Dir kNone = -1;

  DirectoryHandle() = default;
  DirectoryHandle(Env& env, Env::Dir dir) : env_(&env), dir_(dir) {}
  DirectoryHandle(DirectoryHandle&& other) noexcept
      : env_(other.env_), dir_(std::exchange(other.dir_, kNone)) {}
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept {
    if (this != &other) {
      // Closes the handle held so far through its own Env, before env_ is replaced.
      reset();
      env_ = other.env_;
      dir_ = std::exchange(other.dir_, kNone);
    }
    return *this;
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() { reset(); }

  Env::Dir get() const { return dir_; }
  explicit operator bool() const { return dir_ != kNone; }
  void reset() {
    // A default-made object has a null env_, but its dir_ is kNone, so the pointer is not used.
    if (dir_ != kNone) env_->CloseDirectory(dir_);
    dir_ = kNone;
  }

 private:
  Env* env_ = nullptr;
  Env::Dir dir_ = kNone;
};

}  // namespace dorozov
