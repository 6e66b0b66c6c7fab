#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/look_epoch.h"
#include "files/name_table.h"
#include "host/directory_pool.h"
#include "host/env.h"

namespace dorozov {

// An entry found in a host directory: its actual name and what it is.
struct FoundName {
  std::string host_name;
  EntryStat info;
  // `info` is what the listing kept from an earlier look: the file's type
  // and inode are as they are now, its mode, size and time as they were.
  bool remembered = false;
};

// The names of the directories of one Env the layer works in. Each directory is
// read once, in one pass over its entries, and its listing kept exact through
// the layer's own creations, removals and renames; a name in any ASCII case
// or Unicode composition, or in Shift-JIS bytes, is then found without a
// system call, and so is the absence of one.
//
// Changes by other programs are told by the directory's times: once per look
// (NewLook), before the first question about a directory, its path is looked
// at, and the directory it names and its change and modification times are
// compared with the ones the listing was last seen at; any difference makes
// the directory read again (by its path). The system calls that act on its
// names go through the descriptor the listing holds. After each of the
// layer's own changes the times are taken again, so that only later changes
// count as others'. Where the file system dates every change of a directory
// apart from the last look at it (ext4, xfs and btrfs on Linux 6.13 and
// later), this tells every change made by others before the look; one made
// in the instant between the look and the layer's own change is taken for
// part of that change. Elsewhere (tmpfs, FAT, FUSE, network shares, older
// kernels) a change may leave the times as they were, so every name is
// confirmed by a look at it, relative to the held descriptor, and the listing
// only tells the other spellings of a name; on such a file system of the
// host's own kind a name the listing lacks is looked for under each of its
// spellings before it counts as missing, and on FUSE and network shares, whose
// kernel side may still answer for a name the file system no longer holds,
// every look asks the file system itself. A change of the layer's own
// always follows such a look at the path in the same look, so that it never
// goes to a directory that has been moved away from it.
//
// Within a batch (LookEpoch), one look stands for all of the batch's calls:
// each directory is compared at the first question about it in the batch.
// On a file system that dates every change apart its listing then answers
// every name, present or absent; elsewhere each name is still confirmed by
// a look at it. The layer's own calls tell what others change meanwhile: a
// name gone from under a call begins a new look, and the rest of the batch
// looks as outside one. The times are not taken again after the layer's own
// changes in the batch's one look, so a directory it changed is read again
// at the next look.
//
// What the layer learns of a file by a stat of its own is kept with its name,
// also through a new reading of the directory that lists the same file
// (inode), and moves with the layer's renames. A change of a
// file's content by others does not show in its directory; the layer does
// not look for one.
class DirectoryListings {
 public:
  // Directories of `env`, counted in looks by `epoch` (one of its own when
  // none is given). `exact_times` overrides what the file system and kernel
  // tell (tests).
  explicit DirectoryListings(std::optional<bool> exact_times = std::nullopt,
                             Env& env = DefaultEnv(), LookEpoch* epoch = nullptr);

  Env& env() const { return pool_.env(); }
  LookEpoch& epoch() const { return *epoch_; }

  // Begins a new look: the next question about each directory compares it
  // with the disk again.
  void NewLook() { epoch_->Renew(); }

  // The handle held for `directory` (a path of the Env), opened at the first
  // call without reading it; negative when it does not open.
  Env::Dir Descriptor(const std::string& directory);
  // The traits of the file system of `directory`, as read when its handle
  // was opened; nullopt when it does not open.
  std::optional<FileSystemTraits> TraitsOf(const std::string& directory);

  // The entry of `directory` named `name` in any ASCII case and composition,
  // or in Shift-JIS bytes, or nullopt when there is none. Raises the DOS
  // error for host failures other than a missing name.
  std::optional<FoundName> Find(const std::string& directory, const std::string& name);
  // Find for a `name` that the caller never acts on as spelled: it is looked
  // at as spelled only where that costs nothing.
  std::optional<FoundName> FindOtherSpelling(const std::string& directory, const std::string& name);
  // Every entry of `directory` whose NameKey is that of `name`, in no set
  // order; empty when there is none. Raises as Find does.
  std::vector<FoundName> FindAll(const std::string& directory, const std::string& name);

  // The layer is about to change `directory`: a change by others since the
  // listing was last compared makes it stale, so that the times taken after
  // the layer's own change do not hide that change.
  void NoteChanging(const std::string& directory);
  // The layer has created `host_name` (whose stat is `info`), removed it, or
  // renamed it.
  void NoteAdded(const std::string& directory, const std::string& host_name, const EntryStat& info);
  void NoteRemoved(const std::string& directory, const std::string& host_name);
  void NoteRenamed(const std::string& from_directory, const std::string& from_name,
                   const std::string& to_directory, const std::string& to_name);
  // The layer has taken `info`, a stat of `host_name`, from an open file.
  void NoteLooked(const std::string& directory, const std::string& host_name,
                  const EntryStat& info);
  // The layer has written to `host_name`: what was kept of it is dropped.
  void NoteWritten(const std::string& directory, const std::string& host_name);

  // The layer is about to sync `directory`, and has synced it: only what the
  // directory was before the sync counts as synced.
  void NoteSyncing(const std::string& directory);
  void NoteSynced(const std::string& directory);
  // True when `directory` is known unchanged since the layer last synced it,
  // so that another sync has nothing to write.
  bool UnchangedSinceSync(const std::string& directory);

  // `path_info` is a stat of `directory` by its path: a held descriptor of
  // another directory (the one held was moved or replaced) is let go.
  void CheckPath(const std::string& directory, const EntryStat& path_info);

  // Moves all that `from` holds for `directory` (its handle, its listing
  // and what the layer learnt of its files) to `to`, listings of the same
  // Env, which compares it with the disk at its next question about it.
  static void Move(DirectoryListings& from, DirectoryListings& to, const std::string& directory);

  // True when the file system of `directory` dates every change of a
  // directory apart, so that its times tell every change by others.
  bool DatesChangesApart(const std::string& directory);

  // True when `directory` has been read (for tests).
  bool HasListing(const std::string& directory) const;

 private:
  // What the listing knows of one name.
  struct Entry {
    std::uint64_t inode = 0;
    EntryKind type = EntryKind::kUnknown;  // as the listing tells it
    bool looked = false;                   // the rest comes from a stat of the layer's
    EntryKind looked_kind = EntryKind::kUnknown;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
  };
  // What is kept with the handle of one directory.
  struct Listing {
    bool exact = false;  // the file system dates every change apart
    // A file system of the host's own kind (FileSystemTraits::host_kind).
    bool host_kind = false;
    // The directory changed while it was read: the names read may miss one
    // that was moved meanwhile.
    bool unsettled = false;
    // The kernel may keep a name the file system no longer holds (FUSE,
    // network shares): every stat asks the file system itself.
    bool stats_forced = false;
    bool classified = false;
    bool read = false;   // `names` holds every entry
    bool stale = false;  // read again before the next answer
    std::int64_t changed_ns = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t look = 0;  // the look the times were last compared in
    NameTable<Entry> names;
    // NameKey -> the names other than it that have it, smallest first
    std::unordered_map<std::string, std::vector<std::string>> spellings;
    bool synced = false;
    bool syncing = false;
    std::int64_t synced_changed_ns = 0;
    std::int64_t synced_modified_ns = 0;
  };
  using Pool = DirectoryPool<Listing>;
  using Held = Pool::Held;

  static Env& DefaultEnv();
  std::uint64_t look() const { return epoch_->now(); }
  Held* HeldOf(const std::string& directory, int& error);
  // The listing of `directory`, read or read again as needed and compared
  // once per look; raises when the directory cannot be read.
  Held& Current(const std::string& directory);
  void Read(const std::string& directory, Held& held);
  // True when `directory`'s path still names the directory listed, at the
  // times the listing saw.
  bool Unchanged(const std::string& directory, const Held& held);
  // Takes the times after the layer's own change, outside a batch's one look.
  void Retake(Held& held);
  static void Remember(Listing& listing, const std::string& host_name, Entry entry);
  // The listing was found to miss a change by others: it is read again
  // before the next answer, and a batch's one look no longer holds.
  void NoteChangedByOthers(Listing& listing);
  // Drops `host_name` from `listing`, giving what it knew of it; nullopt
  // when it was not listed.
  static std::optional<Entry> Forget(Listing& listing, const std::string& host_name);
  // A stat of `host_name`, from what the listing knows where that is
  // enough; nullopt when it is gone. Raises other failures.
  std::optional<EntryStat> StatOf(Held& held, const std::string& host_name,
                                  bool* remembered = nullptr);
  // StatOf where `listed` is what the listing holds under `host_name`
  // (nullptr: nothing), already looked up by the caller.
  std::optional<EntryStat> StatOfListed(Held& held, const std::string& host_name, Entry* listed,
                                        bool* remembered);
  std::optional<FoundName> Named(Held& held, const std::string& host_name);
  // The stat the listing keeps of `entry`, one of `held`'s looked at before.
  static EntryStat RememberedStat(const Held& held, const Entry& entry);
  std::optional<FoundName> NamedListed(Held& held, const std::string& host_name, Entry* listed);
  // A stat of `host_name` in the listed directory as the file system has
  // it now; the error when it cannot be taken.
  int StatNow(const Held& held, const std::string& host_name, EntryStat& info);
  // True when a name that `listing` lacks may still be there: on a file
  // system of the host's own kind whose times may miss a change, or whose
  // listing was read while the directory changed.
  static bool MayLackNames(const Listing& listing) {
    return listing.host_kind && (!listing.exact || listing.unsettled);
  }
  // Where names may be lacking: the first spelling of `name` in other ASCII
  // case (or as spelled) that holds an entry, each looked at directly, in
  // two rounds, as another program may be moving the entry between them
  // while they are looked at; nullopt when neither round finds one.
  std::optional<FoundName> ProbeSpellings(Held& held, const std::string& name);
  std::optional<FoundName> OtherSpelling(Held& held, const std::string& name);
  // Find and FindOtherSpelling: the name as spelled is looked at where the
  // listing cannot tell it only when `spelled_too`.
  // A caller that has `current`, the listing of `directory` as Current
  // gives it now, and found `listed` in it under `name` (nullptr: nothing;
  // only where its times are exact) hands both on, to be taken as the
  // first round's.
  std::optional<FoundName> Look(const std::string& directory, const std::string& name,
                                bool spelled_too, Held* current = nullptr, Entry* listed = nullptr);
  // Sets what `held`'s file system lets its answers rest on.
  void Classify(Held& held) const;
  // True when `host_name` is listed as a symbolic link that leads nowhere.
  bool Dangling(Held& held, const std::string& host_name);
  // The listing of `directory` when it is held and read and not stale.
  Held* Usable(const std::string& directory);

  std::optional<bool> exact_times_;
  std::unique_ptr<LookEpoch> own_epoch_;
  LookEpoch* epoch_;
  Pool pool_;
};

}  // namespace dorozov
