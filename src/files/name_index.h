#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"

namespace dorozov {

// ASCII letters of a host (UTF-8) name made capitals. UTF-8 sequences use
// bytes of 0x80 and above only, so they pass unchanged.
std::string AsciiUpperHost(std::string_view name);

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// UTF-8 text `utf8` in Unicode NFC, the composition Shift-JIS converts to;
// unchanged when it cannot be composed.
std::string Composed(std::string_view utf8);

// The form under which the index files a host name, so that the names a DOS
// user sees as the same share it: the name in NFC (as macOS writes it in
// NFD) with its ASCII letters made capitals. A name that is not UTF-8 but
// Shift-JIS (unpacked from an old archive) is taken as the characters it
// stands for; one that is neither is only made capitals.
std::string NameKey(std::string_view host_name);

// An entry found in a host directory: its actual name and what it is.
struct FoundName {
  std::string host_name;
  struct stat info;
};

// Finds names in host directories without regard to ASCII case or Unicode
// composition, at a cost that does not grow with the directory: the exact
// name, then its NameKey, then a per-directory index (NameKey -> host name)
// of the names that differ from their NameKey. The index is read once, on the first miss, and
// kept current by the Note* calls for the layer's own changes; a directory
// changed by others (its modification time moved) is read again.
// Before the layer's own change the directory is looked at through a
// descriptor the index holds open; its time after the change is taken the
// same way, so only later changes count as changes by others.
//
// A directory found current is trusted for `trust` without another look at
// it. A change by others within that time is seen at the next look, as if it
// had come just after the look-ups made meanwhile, which any order of two
// programs changing one directory allows.
class NameIndex {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDefaultTrust = std::chrono::milliseconds(1);

  explicit NameIndex(Clock::duration trust = kDefaultTrust) : trust_(trust) {}

  // The entry of `directory` (a host path) named `name` in any ASCII case
  // and composition, or in Shift-JIS bytes, or nullopt when there is none. Raises the DOS error for
  // host failures other than a missing name (64 too long, 75 refused, ...). `directory_info`, when
  // given, is a stat of `directory` just taken; it saves the look-up that checks whether the index
  // is current.
  std::optional<FoundName> Find(const std::string& directory, const std::string& name,
                                const struct stat* directory_info = nullptr);
  // Find for a `name` that is known not to exist as spelled.
  std::optional<FoundName> FindOtherSpelling(const std::string& directory, const std::string& name,
                                             const struct stat* directory_info = nullptr);
  // Every entry of `directory` whose NameKey is that of `name` (names that
  // differ only in case or composition are all found), in no set
  // order; empty when there is none. The cost does not grow with the
  // directory once its index has been read. Raises as Find does.
  std::vector<FoundName> FindAll(const std::string& directory, const std::string& name,
                                 const struct stat* directory_info = nullptr);

  // The layer is about to change `directory`. A change by others since the
  // index was last found current makes it stale, so that the time taken
  // after the layer's own change does not hide that change. One made
  // between this look and the change itself is taken for the layer's own,
  // as a look just before any change must accept.
  void NoteChanging(const std::string& directory);
  // The layer has created or removed `host_name` in `directory`.
  void NoteAdded(const std::string& directory, const std::string& host_name);
  void NoteRemoved(const std::string& directory, const std::string& host_name);
  // Both of the above for one rename, with one look at a shared directory.
  void NoteRenamed(const std::string& from_directory, const std::string& from_name,
                   const std::string& to_directory, const std::string& to_name);

  // True when `directory` (a host path) has an index that was found current
  // within the trust time: it is a directory and needs no look to be used.
  bool IsTrusted(const std::string& directory) const;

  // True when `directory` has an index in memory (for tests).
  bool HasIndex(const std::string& directory) const { return indexes_.count(directory) != 0; }

 private:
  struct DirectoryIndex {
    // NameKey -> the host names other than it that have it, smallest first
    std::unordered_map<std::string, std::vector<std::string>> names;
    // The directory as last seen matching the index, and when it was seen.
    struct timespec modified {};
    dev_t device = 0;
    ino_t inode = 0;  // 0: stale, read again at the next look
    Clock::time_point checked{};
    // The directory read, held open so that its time after the layer's own
    // change is taken without looking up its path again.
    UniqueFd fd;
  };

  static void Remember(DirectoryIndex& index, const std::string& host_name);
  static void Forget(DirectoryIndex& index, const std::string& host_name);
  DirectoryIndex& Build(const std::string& directory);
  // The index of `directory`, read again when it is missing or stale.
  DirectoryIndex& Current(const std::string& directory, const struct stat* directory_info);
  // True when `index` still lists `directory`; records the time it was
  // found so in `index`.
  bool IsCurrent(const std::string& directory, DirectoryIndex& index,
                 const struct stat* directory_info);
  // Found current within the trust time before `now`.
  bool Trusted(const DirectoryIndex& index, Clock::time_point now) const;
  static void Refresh(const std::string& directory, DirectoryIndex& index);
  // stat of `directory` through the held descriptor, else by its path.
  static bool StatHeld(const std::string& directory, const DirectoryIndex& index,
                       struct stat& info);

  Clock::duration trust_;
  std::unordered_map<std::string, DirectoryIndex> indexes_;
};

// `directory` + "/" + `name`, without a doubled slash after the root "/".
std::string JoinHostPath(const std::string& directory, std::string_view name);

}  // namespace dorozov
