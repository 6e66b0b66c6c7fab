#pragma once

#include <set>
#include <string>

#include "files/directory_listing.h"

namespace dorozov {

// The directory syncs of one Env: each is done at once, or within a batch
// deferred until its end, and a directory known unchanged since its last
// sync is not synced again.
class SyncTracking {
 public:
  explicit SyncTracking(DirectoryListings& listings) : listings_(listings) {}

  // Syncs `directory` (a path of the Env) now, or at the end of the batch
  // within one, so that every change in it is on disk.
  void Sync(const std::string& directory);
  // Directory syncs are deferred until the matching End, which syncs every
  // directory asked for since the outermost Begin; the first failure is
  // raised after all are tried.
  void Begin() { ++depth_; }
  void End();
  // Syncs what a batch left pending, whatever fails (a run that ends).
  void SyncPendingQuietly();

 private:
  // The sync itself, outside any batch.
  void SyncNow(const std::string& directory);

  DirectoryListings& listings_;
  int depth_ = 0;
  std::set<std::string> pending_;
  std::string last_pending_;  // the directory added to pending_ last
};

}  // namespace dorozov
