#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/same_bytes.h"
#include "files/directory_listing.h"
#include "files/directory_locks.h"
#include "files/look_epoch.h"
#include "files/sync_tracking.h"
#include "host/env.h"

namespace dorozov {

// What the file services keep of one Env, which one or more drives lie on:
// its directory listings, its locks, its syncs, and what the file system of
// each directory was found to take.
class Volume {
 public:
  // `trust_inodes` false: file identities never rest on inode numbers (tests
  // that lay stores out anew, as a crash model does).
  Volume(std::shared_ptr<Env> env, LookEpoch& epoch, std::optional<bool> exact_directory_times,
         bool trust_inodes)
      : env_(std::move(env)),
        listings_(exact_directory_times, *env_, &epoch),
        locks_(*env_),
        syncs_(listings_),
        trust_inodes_(trust_inodes) {}

  Env& env() const { return *env_; }
  DirectoryListings& listings() { return listings_; }
  DirectoryLocks& locks() { return locks_; }
  SyncTracking& syncs() { return syncs_; }

  // The traits of the file system `directory` lies on, read at the first
  // question; a file system that does not answer has none of them.
  const FileSystemTraits& TraitsOf(const std::string& directory) {
    return KnownOf(directory).traits;
  }
  // The rename method that works in `directory`, as far as it is known: the
  // first one its traits name, then the one the last rename fell back to.
  RenameMethod& RenameMethodOf(const std::string& directory) {
    return KnownOf(directory).rename_method;
  }
  // True when identities may rest on inode numbers in `directory`.
  bool KeepsInodes(const std::string& directory) {
    return trust_inodes_ && TraitsOf(directory).inodes_kept;
  }

 private:
  struct Known {
    FileSystemTraits traits;
    RenameMethod rename_method = RenameMethod::kNoReplaceFlag;
  };
  Known& KnownOf(const std::string& directory) {
    if (last_known_ != nullptr && SameBytes(last_directory_, directory)) return *last_known_;
    auto [it, added] = known_.try_emplace(directory);
    if (added) {
      env_->Traits(Env::kByPath, directory, it->second.traits);
      it->second.rename_method = it->second.traits.rename_method;
    }
    last_directory_ = directory;
    last_known_ = &it->second;
    return it->second;
  }

  std::shared_ptr<Env> env_;
  DirectoryListings listings_;
  DirectoryLocks locks_;
  SyncTracking syncs_;
  bool trust_inodes_;
  // Per directory, what its file system was found to take (entries stay
  // where they are), and the one asked for last.
  std::unordered_map<std::string, Known> known_;
  std::string last_directory_;
  Known* last_known_ = nullptr;
};

}  // namespace dorozov
