/*
 * Brings directory changes to disk, at once or gathered over nested batches. Sync either calls
 * SyncNow or notes the directory as pending, and the outermost End runs SyncNow over what was
 * noted. The listings, shared with the look-ups, remember which directories are unchanged since
 * their last sync.
 */
#include "files/sync_tracking.h"

#include <optional>

#include "base/run_error.h"
#include "base/same_bytes.h"
#include "files/host_errors.h"

namespace dorozov {

void SyncTracking::Sync(const std::string& directory) {
  if (depth_ > 0) {
    // A script's lines mostly change the directory the line before changed.
    if (pending_.empty() || !SameBytes(last_pending_, directory)) {
      // The set drops repeats: A, B, A leaves two directories to sync.
      pending_.insert(directory);
      last_pending_ = directory;
    }
    return;
  }
  SyncNow(directory);
}

void SyncTracking::SyncNow(const std::string& directory) {
  Env& env = listings_.env();
  // The directory the path names now is synced; a removed one cannot be.
  EntryStat info;
  if (const int error = env.Stat(Env::kByPath, directory, 0, info); error != 0)
    RaiseHostError(error, HostAction::kSync);
  listings_.CheckPath(directory, info);
  // Nothing has changed since the last sync: nothing to write.
  if (listings_.UnchangedSinceSync(directory)) return;
  const Env::Dir held = listings_.Descriptor(directory);
  DirectoryHandle opened;
  if (held < 0) {
    Env::Dir dir = DirectoryHandle::kNone;
    if (const int error = env.OpenDirectory(directory, dir); error != 0)
      RaiseHostError(error, HostAction::kSync);
    opened = DirectoryHandle(env, dir);
  }
  // Noted before the sync starts, while NoteSynced follows only a success: a failed sync raises
  // first and is not recorded as done.
  listings_.NoteSyncing(directory);
  if (const int error = env.SyncDirectory(held >= 0 ? held : opened.get()); error != 0)
    RaiseHostError(error, HostAction::kSync);
  listings_.NoteSynced(directory);
}

void SyncTracking::End() {
  // An End without a Begin does nothing, and an inner End only lowers the depth.
  if (depth_ == 0 || --depth_ > 0) return;
  std::set<std::string> directories;
  // Emptied before syncing, so a raised failure leaves nothing for the next batch. last_pending_
  // keeps its old value, which is why Sync tests pending_ for emptiness first.
  directories.swap(pending_);
  std::optional<RunError> failure;
  for (const std::string& directory : directories) {
    try {
      SyncNow(directory);
    } catch (const RunError& error) {
      if (!failure) failure = error;
    }
  }
  if (failure) throw *failure;
}

void SyncTracking::SyncPendingQuietly() {
  depth_ = 0;
  try {
    for (const std::string& directory : pending_) SyncNow(directory);
  } catch (const RunError&) {
  }
}

}  // namespace dorozov
