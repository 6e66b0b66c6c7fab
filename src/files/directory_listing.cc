#include "files/directory_listing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/same_bytes.h"
#include "base/word_load.h"
#include "files/host_errors.h"
#include "files/host_names.h"
#include "host/posix_env.h"

namespace dorozov {

namespace {

// True when none of the eight bytes of `word` is 0x80 or above, nor 'a' to 'z'.
bool OwnKeyWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Below 0x80 no byte carries into the next: the high bit of a byte of the
  // first sum is set from 'a' on, of the second from past 'z' on. A byte
  // from 0x80 on fails the word whatever its carry does.
  const std::uint64_t from_a = word + kOnes * (0x80 - 'a');
  const std::uint64_t past_z = word + kOnes * (0x80 - 'z' - 1);
  return ((word | (from_a & ~past_z)) & kHigh) == 0;
}

// True when `name` is its own NameKey for want of small letters and of bytes
// from 0x80 on; read a word at a time, the last one overlapping the one
// before.
bool IsOwnKey(std::string_view name) {
  const char* at = name.data();
  const std::size_t size = name.size();
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (!OwnKeyWord(LoadWord(at + i))) return false;
    }
    return OwnKeyWord(LoadWord(at + size - 8));
  }
  if (size >= 4) return OwnKeyWord(LoadWord(at, 4) | (LoadWord(at + size - 4, 4) << 32));
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

// What the layer's own stats told of files, by inode, kept aside while a
// directory is read again: of names of one inode, the first added is the
// one kept. Entries lie side by side, found through a table of their
// indexes (open addressing), so that no entry costs an allocation of its own.
template <typename Value>
class LookedByInode {
 public:
  // Room for `most` entries.
  explicit LookedByInode(std::size_t most) {
    std::size_t size = 16;
    while (size < most * 2) size *= 2;
    slots_.assign(size, kEmpty);
    kept_.reserve(most);
  }

  void Add(std::uint64_t inode, std::string_view name, const Value& value) {
    std::size_t at = SlotOf(inode);
    if (slots_[at] != kEmpty) return;
    slots_[at] = static_cast<std::uint32_t>(kept_.size());
    kept_.push_back(Kept{inode, std::string(name), value});
  }

  // What was kept of `inode` when it was added under `name`; nullptr else.
  const Value* Find(std::uint64_t inode, std::string_view name) const {
    const std::uint32_t index = slots_[SlotOf(inode)];
    if (index == kEmpty || kept_[index].name != name) return nullptr;
    return &kept_[index].value;
  }

  bool empty() const { return kept_.empty(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Kept {
    std::uint64_t inode;
    std::string name;
    Value value;
  };

  // The slot that holds `inode`, or the empty one it would take.
  std::size_t SlotOf(std::uint64_t inode) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>((inode * 0x9E3779B97F4A7C15u) >> 32) & mask;
    while (slots_[at] != kEmpty && kept_[slots_[at]].inode != inode) at = (at + 1) & mask;
    return at;
  }

  std::vector<Kept> kept_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace

DirectoryListings::DirectoryListings(std::optional<bool> exact_times, Env& env, LookEpoch* epoch)
    : exact_times_(exact_times),
      own_epoch_(epoch == nullptr ? std::make_unique<LookEpoch>() : nullptr),
      epoch_(epoch == nullptr ? own_epoch_.get() : epoch),
      pool_(env) {}

Env& DirectoryListings::DefaultEnv() { return PosixEnv::Instance(); }

void DirectoryListings::Classify(Held& held) const {
  Listing& listing = held.payload;
  const FileSystemTraits& traits = held.traits;
  listing.exact = exact_times_ ? *exact_times_ : traits.exact_directory_times;
  listing.host_kind = traits.host_kind;
  listing.stats_forced = traits.stats_forced;
  listing.classified = true;
}

DirectoryListings::Held* DirectoryListings::HeldOf(const std::string& directory, int& error) {
  Held* held = pool_.Get(directory, look(), error);
  if (held != nullptr && !held->payload.classified) Classify(*held);
  return held;
}

Env::Dir DirectoryListings::Descriptor(const std::string& directory) {
  int error = 0;
  Held* held = HeldOf(directory, error);
  return held != nullptr ? held->handle.get() : DirectoryHandle::kNone;
}

std::optional<FileSystemTraits> DirectoryListings::TraitsOf(const std::string& directory) {
  int error = 0;
  Held* held = HeldOf(directory, error);
  if (held == nullptr) return std::nullopt;
  return held->traits;
}

void DirectoryListings::Read(const std::string& directory, Held& held) {
  Listing& listing = held.payload;
  listing.read = false;
  listing.stale = true;
  // What the layer's own stats told of a file stays with its name where the
  // new listing holds the same file (inode) under it; only such files are
  // kept aside, by inode, so that a large directory is not held twice.
  std::size_t looked_count = 0;
  listing.names.ForEach(
      [&looked_count](std::string_view, const Entry& entry) { looked_count += entry.looked; });
  LookedByInode<Entry> looked(looked_count);
  listing.names.ForEach([&looked](std::string_view name, const Entry& entry) {
    if (entry.looked) looked.Add(entry.inode, name, entry);
  });
  listing.names.Clear();
  listing.spellings.clear();
  Env& env = pool_.env();
  if (held.opened != look()) {
    // Read again by its path: the directory may have been moved or removed.
    if (const int error = pool_.Reopen(directory, held, look()); error != 0)
      RaiseHostError(error, HostAction::kLookup);
  }
  held.opened = look();
  // Dated before reading, so that a change made while reading makes the
  // next look read it again.
  EntryStat info;
  if (const int error = env.Stat(held.handle.get(), "", 0, info); error != 0)
    RaiseHostError(error, HostAction::kLookup);
  held.device = info.device;
  held.inode = info.inode;
  listing.changed_ns = info.changed_ns;
  listing.modified_ns = info.modified_ns;
  // Each name goes into the listing as it is read: a large directory is
  // never held a second time as a list of what was read.
  const int error = env.ListEach(held.handle.get(), [&](const ListedEntry& entry) {
    Entry listed;
    if (!looked.empty()) {
      if (const Entry* known = looked.Find(entry.inode, entry.name)) listed = *known;
    }
    listed.inode = entry.inode;
    listed.type = entry.kind;
    Remember(listing, entry.name, listed);
  });
  if (error != 0) RaiseHostError(error, HostAction::kLookup);
  // A change while reading may have moved a name from a place not yet read
  // to one already passed.
  listing.unsettled = env.Stat(held.handle.get(), "", 0, info) != 0 ||
                      info.changed_ns != listing.changed_ns ||
                      info.modified_ns != listing.modified_ns;
  // Names that differ only in case: the smallest is taken, whatever the order.
  for (auto& spelled : listing.spellings) std::sort(spelled.second.begin(), spelled.second.end());
  listing.look = look();
  listing.read = true;
  listing.stale = false;
}

void DirectoryListings::Move(DirectoryListings& from, DirectoryListings& to,
                             const std::string& directory) {
  if (&from.env() != &to.env()) return;
  std::optional<Held> held = from.pool_.Take(directory);
  if (!held) return;
  // Of no look of `to`'s: compared at the next question, and read again by
  // its path.
  held->opened = 0;
  held->used = to.look();
  held->payload.look = 0;
  to.pool_.Put(directory, std::move(*held), to.look());
}

bool DirectoryListings::Unchanged(const std::string& directory, const Held& held) {
  EntryStat info;
  return pool_.env().Stat(Env::kByPath, directory, 0, info) == 0 && info.device == held.device &&
         info.inode == held.inode && info.changed_ns == held.payload.changed_ns &&
         info.modified_ns == held.payload.modified_ns;
}

DirectoryListings::Held& DirectoryListings::Current(const std::string& directory) {
  int error = 0;
  Held* held = HeldOf(directory, error);
  if (held == nullptr) RaiseHostError(error, HostAction::kLookup);
  Listing& listing = held->payload;
  if (!listing.read || listing.stale) {
    Read(directory, *held);
  } else if (listing.look != look()) {
    listing.look = look();
    if (!Unchanged(directory, *held)) Read(directory, *held);
  }
  return *held;
}

void DirectoryListings::NoteChangedByOthers(Listing& listing) {
  listing.stale = true;
  epoch_->Surprise();
}

void DirectoryListings::Remember(Listing& listing, const std::string& host_name, Entry entry) {
  listing.names.Assign(host_name, entry);
  if (IsOwnKey(host_name)) return;  // filed under itself
  std::string key = NameKey(host_name);
  if (key == host_name) return;
  std::vector<std::string>& spellings = listing.spellings[key];
  auto at = std::lower_bound(spellings.begin(), spellings.end(), host_name);
  if (at == spellings.end() || *at != host_name) spellings.insert(at, host_name);
}

std::optional<DirectoryListings::Entry> DirectoryListings::Forget(Listing& listing,
                                                                  const std::string& host_name) {
  std::optional<Entry> forgotten = listing.names.Take(host_name);
  if (listing.spellings.empty() || IsOwnKey(host_name)) return forgotten;
  auto hit = listing.spellings.find(NameKey(host_name));
  if (hit == listing.spellings.end()) return forgotten;
  std::vector<std::string>& spellings = hit->second;
  spellings.erase(std::remove(spellings.begin(), spellings.end(), host_name), spellings.end());
  if (spellings.empty()) listing.spellings.erase(hit);
  return forgotten;
}

EntryStat DirectoryListings::RememberedStat(const Held& held, const Entry& entry) {
  EntryStat info;
  info.kind = entry.looked_kind;
  info.mode = entry.mode;
  info.size = entry.size;
  info.modified_ns = entry.modified_ns;
  info.device = held.device;
  info.inode = entry.inode;
  info.links = 1;
  return info;
}

std::optional<EntryStat> DirectoryListings::StatOf(Held& held, const std::string& host_name,
                                                   bool* remembered) {
  return StatOfListed(held, host_name, held.payload.names.Find(host_name), remembered);
}

std::optional<EntryStat> DirectoryListings::StatOfListed(Held& held, const std::string& host_name,
                                                         Entry* listed, bool* remembered) {
  Listing& listing = held.payload;
  if (listing.exact && listed != nullptr && listed->looked) {
    if (remembered != nullptr) *remembered = true;
    return RememberedStat(held, *listed);
  }
  EntryStat info;
  if (const int error = StatNow(held, host_name, info); error != 0) {
    if (error == ENOENT) return std::nullopt;
    RaiseHostError(error, HostAction::kLookup);
  }
  if (listed != nullptr && listed->inode == info.inode) {
    Entry& entry = *listed;
    entry.looked = true;
    entry.looked_kind = info.kind;
    entry.mode = info.mode;
    entry.size = info.size;
    entry.modified_ns = info.modified_ns;
  }
  return info;
}

int DirectoryListings::StatNow(const Held& held, const std::string& host_name, EntryStat& info) {
  return pool_.env().Stat(held.handle.get(), host_name,
                          held.payload.stats_forced ? Env::kForceSync : 0u, info);
}

std::optional<FoundName> DirectoryListings::ProbeSpellings(Held& held, const std::string& name) {
  constexpr std::size_t kMostLetters = 4;
  constexpr int kRounds = 2;
  std::array<std::size_t, kMostLetters> letters{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (count == kMostLetters) return std::nullopt;
      letters[count++] = i;
    }
  }
  std::string spelling;
  for (int round = 0; round < kRounds; ++round) {
    for (unsigned mask = 0; mask < (1u << count); ++mask) {
      spelling = name;
      for (std::size_t bit = 0; bit < count; ++bit) {
        if ((mask & (1u << bit)) != 0) spelling[letters[bit]] ^= 0x20;
      }
      EntryStat info;
      const int error = pool_.env().Stat(held.handle.get(), spelling, 0, info);
      if (error == 0) {
        // The listing missed it: read again at the next question.
        if (held.payload.names.Find(spelling) == nullptr) NoteChangedByOthers(held.payload);
        return FoundName{spelling, info};
      }
      if (error != ENOENT) RaiseHostError(error, HostAction::kLookup);
    }
  }
  return std::nullopt;
}

bool DirectoryListings::Dangling(Held& held, const std::string& host_name) {
  const Entry* entry = held.payload.names.Find(host_name);
  if (entry == nullptr || entry->type != EntryKind::kLink) return false;
  EntryStat info;
  return pool_.env().Stat(held.handle.get(), host_name, Env::kNoFollowLink, info) == 0;
}

std::optional<FoundName> DirectoryListings::Named(Held& held, const std::string& host_name) {
  return NamedListed(held, host_name, held.payload.names.Find(host_name));
}

std::optional<FoundName> DirectoryListings::NamedListed(Held& held, const std::string& host_name,
                                                        Entry* listed) {
  bool remembered = false;
  std::optional<EntryStat> info = StatOfListed(held, host_name, listed, &remembered);
  if (!info) return std::nullopt;
  return FoundName{host_name, *info, remembered};
}

std::optional<FoundName> DirectoryListings::OtherSpelling(Held& held, const std::string& name) {
  Listing& listing = held.payload;
  // A name in ASCII capitals is its own key: with no spellings filed there
  // is no other.
  if (listing.spellings.empty() && IsOwnKey(name)) return std::nullopt;
  const std::string key = NameKey(name);
  if (key != name && (!listing.exact || listing.names.Find(key) != nullptr)) {
    if (auto found = Named(held, key)) return found;
    // Listed in capitals and gone: removed or renamed behind the layer's
    // back, perhaps to the very spelling asked.
    if (listing.exact && !Dangling(held, key)) NoteChangedByOthers(listing);
  }
  auto hit = listing.spellings.find(key);
  if (hit == listing.spellings.end()) return std::nullopt;
  for (const std::string& host_name : hit->second) {
    if (host_name == name) continue;
    if (auto found = Named(held, host_name)) return found;
    if (Dangling(held, host_name)) continue;
    NoteChangedByOthers(listing);  // removed behind the layer's back
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<FoundName> DirectoryListings::Find(const std::string& directory,
                                                 const std::string& name) {
  int error = 0;
  Held* held = HeldOf(directory, error);
  if (held == nullptr) {
    // Searchable but not readable: the name as spelled is all there is to go by.
    Env& env = pool_.env();
    EntryStat info;
    if (env.Stat(Env::kByPath, JoinHostPath(directory, name), 0, info) == 0)
      return FoundName{name, info};
    const std::string key = NameKey(name);
    if (key != name && env.Stat(Env::kByPath, JoinHostPath(directory, key), 0, info) == 0)
      return FoundName{key, info};
    RaiseHostError(error, HostAction::kLookup);
  }
  // A listing already compared in this look that remembers the name as
  // spelled answers at once, as Look would.
  Listing& listing = held->payload;
  if (listing.read && !listing.stale && listing.look == look() && listing.exact) {
    Entry* const entry = listing.names.Find(name);
    if (entry != nullptr && entry->looked)
      return FoundName{name, RememberedStat(*held, *entry), true};
    // The listing is as Current would give it: Look goes on from what was
    // found here.
    return Look(directory, name, true, held, entry);
  }
  return Look(directory, name, true);
}

std::optional<FoundName> DirectoryListings::FindOtherSpelling(const std::string& directory,
                                                              const std::string& name) {
  return Look(directory, name, false);
}

std::optional<FoundName> DirectoryListings::Look(const std::string& directory,
                                                 const std::string& name, bool spelled_too,
                                                 Held* current, Entry* listed) {
  // Whether a name listed was found gone: another program is changing the
  // directory, and may have moved the entry sought past the reading.
  bool vanished = false;
  Held* last = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool carried = attempt == 0 && current != nullptr;
    Held& held = carried ? *current : Current(directory);
    last = &held;
    Listing& listing = held.payload;
    const bool trusted = listing.exact;
    Entry* const entry = carried ? listed : trusted ? listing.names.Find(name) : nullptr;
    if (entry != nullptr || (spelled_too && !trusted)) {
      if (auto found = trusted ? NamedListed(held, name, entry) : Named(held, name)) return found;
      // A link that leads nowhere is no file: other spellings are looked at.
      if (trusted && !Dangling(held, name)) {
        NoteChangedByOthers(listing);
        vanished = true;
        continue;
      }
    }
    std::optional<FoundName> found = OtherSpelling(held, name);
    if (found) return found;
    if (!listing.stale) break;
    vanished = true;
  }
  // A listing found stale is read again before the answer rests on it.
  Held& held = last->payload.stale ? Current(directory) : *last;
  if (MayLackNames(held.payload) || (vanished && held.payload.host_kind))
    return ProbeSpellings(held, name);
  return std::nullopt;
}

std::vector<FoundName> DirectoryListings::FindAll(const std::string& directory,
                                                  const std::string& name) {
  const std::string key = IsOwnKey(name) ? name : NameKey(name);
  std::vector<FoundName> found;
  // Whether a name listed was found gone, as in Look.
  bool moved = false;
  Held* last = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Held& held = Current(directory);
    last = &held;
    Listing& listing = held.payload;
    found.clear();
    bool vanished = false;
    const bool trusted = listing.exact;
    Entry* const entry = listing.names.Find(key);
    if (!trusted || entry != nullptr) {
      if (auto named = NamedListed(held, key, entry)) {
        found.push_back(std::move(*named));
      } else {
        vanished = trusted && !Dangling(held, key);
      }
    }
    auto hit = listing.spellings.empty() ? listing.spellings.end() : listing.spellings.find(key);
    if (hit != listing.spellings.end()) {
      for (const std::string& host_name : hit->second) {
        if (auto named = Named(held, host_name)) {
          found.push_back(std::move(*named));
        } else if (!Dangling(held, host_name)) {
          vanished = true;
        }
      }
    }
    if (!vanished) break;
    moved = true;
    NoteChangedByOthers(listing);  // removed behind the layer's back: read again
  }
  if (found.empty()) {
    Held& held = last->payload.stale ? Current(directory) : *last;
    if (MayLackNames(held.payload) || (moved && held.payload.host_kind)) {
      if (auto probed = ProbeSpellings(held, name)) found.push_back(std::move(*probed));
    }
  }
  return found;
}

void DirectoryListings::NoteChanging(const std::string& directory) {
  Held* held = pool_.Find(directory);
  if (held == nullptr) return;
  Listing& listing = held->payload;
  // Compared by its path in this look already.
  if (listing.read && !listing.stale && listing.look == look()) return;
  // The change goes through the held handle: it must still be the
  // directory the path names (a directory above may have been moved).
  EntryStat info;
  if (pool_.env().Stat(Env::kByPath, directory, 0, info) != 0 || info.device != held->device ||
      info.inode != held->inode) {
    pool_.Erase(directory);
    return;
  }
  if (!listing.read || listing.stale) return;
  listing.look = look();
  if (info.changed_ns != listing.changed_ns || info.modified_ns != listing.modified_ns)
    listing.stale = true;
}

void DirectoryListings::Retake(Held& held) {
  // In a batch's one look the times are left as that look saw them: the
  // next look finds them changed and reads the directory again, so that
  // what others changed meanwhile is not taken for the layer's own.
  if (epoch_->one_look() && held.payload.exact) return;
  EntryStat info;
  if (pool_.env().Stat(held.handle.get(), "", 0, info) != 0) {
    held.payload.stale = true;
    return;
  }
  held.payload.changed_ns = info.changed_ns;
  held.payload.modified_ns = info.modified_ns;
  held.payload.look = look();
}

DirectoryListings::Held* DirectoryListings::Usable(const std::string& directory) {
  Held* held = pool_.Find(directory);
  if (held == nullptr || !held->payload.read || held->payload.stale) return nullptr;
  return held;
}

void DirectoryListings::NoteAdded(const std::string& directory, const std::string& host_name,
                                  const EntryStat& info) {
  Held* held = Usable(directory);
  if (held == nullptr) return;
  Entry entry;
  entry.inode = info.inode;
  entry.type = EntryKind::kFile;
  entry.looked = true;
  entry.looked_kind = info.kind;
  entry.mode = info.mode;
  entry.size = info.size;
  entry.modified_ns = info.modified_ns;
  Remember(held->payload, host_name, entry);
  Retake(*held);
}

void DirectoryListings::NoteRemoved(const std::string& directory, const std::string& host_name) {
  Held* held = Usable(directory);
  if (held == nullptr) return;
  Forget(held->payload, host_name);
  Retake(*held);
}

void DirectoryListings::NoteRenamed(const std::string& from_directory, const std::string& from_name,
                                    const std::string& to_directory, const std::string& to_name) {
  const bool within = SameBytes(from_directory, to_directory);
  Held* from = Usable(from_directory);
  Held* to = within ? from : Usable(to_directory);
  std::optional<Entry> moved;
  if (from != nullptr) {
    moved = Forget(from->payload, from_name);
    Retake(*from);
  }
  if (to != nullptr) {
    // An entry the listing did not have is looked at again when asked for.
    Remember(to->payload, to_name, moved.value_or(Entry{}));
    if (!within) Retake(*to);
  }
}

void DirectoryListings::NoteLooked(const std::string& directory, const std::string& host_name,
                                   const EntryStat& info) {
  Held* held = pool_.Find(directory);
  if (held == nullptr || !held->payload.read) return;
  Entry* entry = held->payload.names.Find(host_name);
  if (entry == nullptr || entry->inode != info.inode) return;
  entry->looked = true;
  entry->looked_kind = info.kind;
  entry->mode = info.mode;
  entry->size = info.size;
  entry->modified_ns = info.modified_ns;
}

void DirectoryListings::NoteWritten(const std::string& directory, const std::string& host_name) {
  Held* held = pool_.Find(directory);
  if (held == nullptr) return;
  if (Entry* entry = held->payload.names.Find(host_name)) entry->looked = false;
}

void DirectoryListings::NoteSyncing(const std::string& directory) {
  Held* held = pool_.Find(directory);
  if (held == nullptr || !held->payload.exact) return;
  EntryStat info;
  Listing& listing = held->payload;
  listing.synced = false;
  listing.syncing = pool_.env().Stat(held->handle.get(), "", 0, info) == 0;
  listing.synced_changed_ns = info.changed_ns;
  listing.synced_modified_ns = info.modified_ns;
}

void DirectoryListings::NoteSynced(const std::string& directory) {
  Held* held = pool_.Find(directory);
  if (held == nullptr) return;
  held->payload.synced = held->payload.syncing;
  held->payload.syncing = false;
}

bool DirectoryListings::UnchangedSinceSync(const std::string& directory) {
  Held* held = pool_.Find(directory);
  if (held == nullptr || !held->payload.exact || !held->payload.synced) return false;
  EntryStat info;
  const Listing& listing = held->payload;
  return pool_.env().Stat(held->handle.get(), "", 0, info) == 0 && info.links != 0 &&
         info.changed_ns == listing.synced_changed_ns &&
         info.modified_ns == listing.synced_modified_ns;
}

void DirectoryListings::CheckPath(const std::string& directory, const EntryStat& path_info) {
  Held* held = pool_.Find(directory);
  if (held == nullptr) return;
  if (held->device != path_info.device || held->inode != path_info.inode) pool_.Erase(directory);
}

bool DirectoryListings::DatesChangesApart(const std::string& directory) {
  int error = 0;
  const Held* held = HeldOf(directory, error);
  return held != nullptr && held->payload.exact;
}

bool DirectoryListings::HasListing(const std::string& directory) const {
  const Held* held = pool_.Find(directory);
  return held != nullptr && held->payload.read;
}

}  // namespace dorozov
