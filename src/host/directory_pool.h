#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/word_load.h"
#include "host/directory_handle.h"
#include "host/env.h"

namespace dorozov {

// The directory handles an Env layer holds, by path, each with what it
// carries (`Payload`), its device and inode and its file system's traits,
// read once when it is opened. At most kMostHeld are held: beyond, the one
// asked for least lately that the present look has not used is let go,
// with what it carries.
template <typename Payload>
class DirectoryPool {
 public:
  static constexpr std::size_t kMostHeld = 16;

  struct Held {
    DirectoryHandle handle;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    FileSystemTraits traits;
    std::uint64_t opened = 0;  // the look the handle was opened in
    std::uint64_t used = 0;    // the look it was last asked for in
    Payload payload;
  };

  explicit DirectoryPool(Env& env) : env_(env) {}

  Env& env() const { return env_; }

  // The entry held for `directory`, opened at the first call (with a stat
  // and the traits of its file system) and marked used in `look`; nullptr,
  // with `error` set, when it does not open.
  Held* Get(const std::string& directory, std::uint64_t look, int& error) {
    if (IsLast(directory)) {
      last_->used = look;
      return last_;
    }
    return GetOther(directory, look, error);
  }

  // The entry held for `directory`, without opening one.
  Held* Find(const std::string& directory) {
    if (IsLast(directory)) return last_;
    return FindOther(directory);
  }

  // Opens `directory` again by its path, in `look`, in place of the handle
  // held (the directory may have been moved or removed): on failure the
  // entry is let go and the error returned.
  int Reopen(const std::string& directory, Held& held, std::uint64_t look) {
    held.handle.reset();
    Env::Dir dir = DirectoryHandle::kNone;
    const int error = env_.OpenDirectory(directory, dir);
    if (error != 0) {
      Erase(directory);
      return error;
    }
    held.handle = DirectoryHandle(env_, dir);
    held.opened = look;
    return 0;
  }

  void Erase(const std::string& directory) {
    last_ = nullptr;
    last_directory_.clear();
    held_.erase(directory);
  }

  // Takes the entry held for `directory` out of the pool, to be held by
  // another pool of the same Env; nullopt when none is held.
  std::optional<Held> Take(const std::string& directory) {
    auto it = held_.find(directory);
    if (it == held_.end()) return std::nullopt;
    std::optional<Held> taken(std::move(it->second));
    Erase(directory);
    return taken;
  }
  // Holds `held` for `directory`, in place of what was held for it.
  void Put(const std::string& directory, Held held, std::uint64_t look) {
    Erase(directory);
    if (held_.size() >= kMostHeld) LetGoOfOneUnused(look);
    held_.insert_or_assign(directory, std::move(held));
  }

  const Held* Find(const std::string& directory) const {
    auto it = held_.find(directory);
    return it == held_.end() ? nullptr : &it->second;
  }

  // Every entry, for what is done to all of them.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (auto& [directory, held] : held_) visit(directory, held);
  }

 private:
  // Get and Find where the entry asked for last is another's: kept apart,
  // so that the frequent case stays a comparison.
  Held* GetOther(const std::string& directory, std::uint64_t look, int& error) {
    auto it = held_.find(directory);
    if (it != held_.end()) {
      Remember(directory, it->second);
      last_->used = look;
      return last_;
    }
    if (held_.size() >= kMostHeld) LetGoOfOneUnused(look);
    Env::Dir dir = DirectoryHandle::kNone;
    error = env_.OpenDirectory(directory, dir);
    if (error != 0) return nullptr;
    DirectoryHandle handle(env_, dir);
    EntryStat info;
    error = env_.Stat(dir, "", 0, info);
    if (error != 0) return nullptr;
    Held& held = held_[directory];
    held.device = info.device;
    held.inode = info.inode;
    held.handle = std::move(handle);
    env_.Traits(held.handle.get(), "", held.traits);
    held.opened = look;
    held.used = look;
    Remember(directory, held);
    return &held;
  }
  Held* FindOther(const std::string& directory) {
    auto it = held_.find(directory);
    return it == held_.end() ? nullptr : &it->second;
  }
  // True when `directory` is the one asked for last: compared a word at a
  // time without a call for so few bytes, the last word first, where the
  // paths of one parent differ; the words before it may overlap it.
  bool IsLast(const std::string& directory) const {
    if (last_ == nullptr || directory.size() != last_directory_.size()) return false;
    const char* asked = directory.data();
    const char* last = last_directory_.data();
    const std::size_t size = directory.size();
    if (size < 8) {
      for (std::size_t at = 0; at < size; ++at) {
        if (asked[at] != last[at]) return false;
      }
      return true;
    }
    if (LoadWord(asked + size - 8) != LoadWord(last + size - 8)) return false;
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (LoadWord(asked + at) != LoadWord(last + at)) return false;
    }
    return true;
  }
  void Remember(const std::string& directory, Held& held) {
    last_directory_ = directory;
    last_ = &held;
  }
  void LetGoOfOneUnused(std::uint64_t look) {
    auto oldest = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      // One used in this look may be in use by the caller.
      if (it->second.used == look) continue;
      if (oldest == held_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest != held_.end()) Erase(std::string(oldest->first));
  }

  Env& env_;
  std::unordered_map<std::string, Held> held_;
  // The entry asked for last, found again without hashing its path.
  std::string last_directory_;
  Held* last_ = nullptr;
};

}  // namespace dorozov
