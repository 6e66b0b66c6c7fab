/*
 * Turns DOS paths into the host directory, host name and stat of the entry they name, with the
 * listings of each volume as the source. LocatePath tries the short way first: SpellPlain splits
 * off a plain ASCII last name and takes the directory from a memo, and LocateSpelled asks that
 * directory's listing. Otherwise the path is completed and goes to Locate, which tries
 * LocateDirectly before it walks name by name from the completed base. Memo entries count only
 * while the drive map's number of directory changes stays the same.
 */
#include "files/path_locator.h"

#include <cerrno>

#include "base/run_error.h"
#include "base/same_bytes.h"
#include "files/dos_names.h"
#include "files/host_errors.h"

namespace dorozov {

std::optional<PathLocator::Located> PathLocator::LocateDirectly(
    const DriveMap::Completed& completed, bool strict) {
  if (completed.names.empty()) return std::nullopt;
  Located located;
  located.drive = completed.drive;
  located.volume = completed.volume;
  located.directory = completed.DirectoryAsSpelled();
  located.names = completed.names;
  located.name = completed.names.back();
  DirectoryListings& listings = completed.volume->listings();
  // The directory opens as spelled, so the walk would find every name before
  // the last as spelled too; only the last needs its listing.
  if (listings.Descriptor(located.directory) < 0) return std::nullopt;
  std::optional<FoundName> found = listings.Find(located.directory, located.name);
  // "NAME\" where NAME is a file is left to the walk, which raises 76 when strict and otherwise
  // reports the name as not existing.
  if (found && completed.trailing_separator && !found->info.directory()) return std::nullopt;
  if (!found) {
    // A missing last name is still an answer: exists stays false and the name stays as written.
    // Only a trailing separator, which demands a directory, makes it an error under strict.
    if (strict && completed.trailing_separator) throw RunError(kPathNotFound);
    return located;
  }
  located.Take(std::move(*found));
  return located;
}

PathLocator::Located PathLocator::Locate(const DriveMap::Completed& completed, bool strict) {
  if (std::optional<Located> direct = LocateDirectly(completed, strict)) return *direct;
  DirectoryListings& listings = completed.volume->listings();
  Located located;
  located.drive = completed.drive;
  located.volume = completed.volume;
  located.directory = completed.base;
  // Once a name is missing, the names after it are not looked up but joined as written. For A\B\C
  // with B missing and not strict, the directory ends in B, the name is C and exists is false.
  bool found_so_far = true;
  for (std::size_t i = 0; i < completed.names.size(); ++i) {
    const bool last = i + 1 == completed.names.size();
    const bool must_be_directory = !last || completed.trailing_separator;
    std::optional<FoundName> found;
    if (found_so_far) found = listings.Find(located.directory, completed.names[i]);
    // Taken before the check below may drop the find, so a file standing where a directory is
    // needed still appears in its host spelling.
    std::string host_name = found ? found->host_name : completed.names[i];
    if (found && must_be_directory && !found->info.directory()) found.reset();
    if (!found) {
      found_so_far = false;
      if (strict && must_be_directory) throw RunError(kPathNotFound);
    }
    located.names.push_back(host_name);
    if (last) {
      located.name = host_name;
      located.exists = found.has_value();
      if (found) {
        located.info = found->info;
        located.remembered = found->remembered;
      }
    } else {
      located.directory = JoinHostPath(located.directory, host_name);
    }
  }
  // Without names the path is the base directory itself. It has no listing entry to look in, so it
  // is stat'ed by path; name stays empty, and HostPath then gives the directory alone.
  if (completed.names.empty()) {
    if (const int error =
            completed.volume->env().Stat(Env::kByPath, located.directory, 0, located.info);
        error != 0)
      RaiseHostError(error, HostAction::kLookup);
    located.exists = true;
  }
  return located;
}

namespace {

// `located` as a new Located of `name` in `directory` would start, its
// strings' room kept.
void Restart(PathLocator::Located& located, char drive, Volume* volume,
             const std::string& directory, std::string_view name) {
  located.drive = drive;
  located.volume = volume;
  located.directory.assign(directory);
  located.name.assign(name);
  // Stays empty for located answers built this way: Take replaces a last entry only when there is
  // one.
  located.names.clear();
  located.exists = false;
  located.info = EntryStat{};
  located.remembered = false;
}

}  // namespace

void PathLocator::LocateBesideInto(const Located& source, char drive, std::string_view name,
                                   Located& located) {
  // Volume and directory come from the source; only the drive letter and the name are the
  // caller's. If no other spelling turns up, exists stays false, which does not tell that the name
  // as spelled is free.
  Restart(located, drive, source.volume, source.directory, name);
  if (std::optional<FoundName> found =
          source.volume->listings().FindOtherSpelling(located.directory, located.name))
    located.Take(std::move(*found));
}

namespace {

// A last path component that SpellPlain takes: plain ASCII name characters,
// not "." or "..".
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!IsPlainNameChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool PathLocator::SpellBeside(const Spelled& beside, std::string_view name, Spelled& spelled) {
  // A null directory marks a Spelled that SpellPlain never filled.
  if (beside.directory == nullptr || !IsPlainName(name)) return false;
  spelled = beside;
  spelled.name = name;
  return true;
}

bool PathLocator::SpellPlain(const Text& path, Spelled& spelled) {
  // The last name, found from the end: it is plain up to a separator, or up
  // to the colon of a drive ("C:NAME") in a path without a separator.
  std::size_t name_start = path.size();
  // For "C:\DIR\NAME" this stops at 7, leaving "C:\DIR\" as the prefix. A path that is all plain
  // characters ends at 0 with an empty prefix.
  while (name_start > 0 && IsPlainNameChar(static_cast<unsigned char>(path[name_start - 1])))
    --name_start;
  if (name_start > 0) {
    const char before = path[name_start - 1];
    const auto first = static_cast<unsigned char>(path[0]);
    // In "C:NAME" the colon is at index 1, so the name starts at 2; "AB:NAME" starts at 3 and is
    // refused.
    const bool after_drive =
        before == ':' && name_start == 2 && first < 0x80 && first != '\\' && first != '/';
    // Anything else is no plain name; a double-byte character may hold a
    // separator.
    if (!after_drive && before != '\\' && before != '/') return false;
  }
  const std::string_view name = std::string_view(path).substr(name_start);
  // A path ending in a separator leaves an empty name here, and the dot names stand for
  // directories, so all of these go to the full completion.
  if (name.empty() || name == "." || name == "..") return false;
  const std::string_view prefix = std::string_view(path).substr(0, name_start);
  const SpelledDirectory* directory = SpelledDirectoryOf(prefix, path);
  if (directory == nullptr) return false;
  spelled.drive = directory->drive;
  spelled.volume = directory->volume;
  // Points into the memo entry, which is overwritten in place after a directory change, and the
  // name below views the characters of `path`. A Spelled must therefore be used before either
  // changes.
  spelled.directory = &directory->directory;
  spelled.name = name;
  return true;
}

const PathLocator::SpelledDirectory* PathLocator::SpelledDirectoryOf(std::string_view prefix,
                                                                     const Text& path) {
  const std::uint64_t changes = drives_.directory_changes();
  for (const RecentPrefix& recent : recent_) {
    if (recent.spelled != nullptr && recent.spelled->directory_changes == changes &&
        SameBytes(recent.prefix, prefix))
      return recent.spelled;
  }
  // Only a prefix of ASCII characters is kept: a double-byte character may
  // hold a separator.
  for (const char c : prefix) {
    if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
  }
  // The slots are refilled in turn, 0, 1, 2, 3 and 0 again, whichever was used last. The turn
  // moves on even when the completion below raises or finds no directory.
  RecentPrefix& recent = recent_[next_recent_];
  next_recent_ = (next_recent_ + 1) % recent_.size();
  // Nothing stands for the new prefix until its directory is found: a
  // completion that raises leaves no memo entry of another prefix behind.
  recent.spelled = nullptr;
  recent.prefix.assign(prefix);
  auto memo = spelled_directories_.find(recent.prefix);
  if (memo == spelled_directories_.end() || memo->second.directory_changes != changes) {
    // The whole path is completed, not the prefix, since the directory is what remains before the
    // last completed name.
    const DriveMap::Completed completed = drives_.Complete(ParseDosPath(path));
    if (completed.names.empty() || completed.trailing_separator) return nullptr;
    // Makes a new entry or overwrites an outdated one at the same address, so slots that already
    // point to it stay valid.
    SpelledDirectory& entry = spelled_directories_[recent.prefix];
    entry = SpelledDirectory{changes, completed.drive, completed.volume,
                             completed.DirectoryAsSpelled()};
    memo = spelled_directories_.find(recent.prefix);
  }
  recent.spelled = &memo->second;
  return recent.spelled;
}

std::optional<PathLocator::Located> PathLocator::LocateSpelled(const Spelled& spelled) {
  Located located;
  if (!LocateSpelledInto(spelled, located)) return std::nullopt;
  return located;
}

bool PathLocator::LocateSpelledInto(const Spelled& spelled, Located& located) {
  DirectoryListings& listings = spelled.volume->listings();
  // Checked before Restart, so that a false answer leaves `located` untouched. A missing name, by
  // contrast, answers true with exists false.
  if (listings.Descriptor(*spelled.directory) < 0) return false;
  Restart(located, spelled.drive, spelled.volume, *spelled.directory, spelled.name);
  if (std::optional<FoundName> found = listings.Find(located.directory, located.name))
    located.Take(std::move(*found));
  return true;
}

PathLocator::Located PathLocator::LocatePath(const Text& path, bool strict) {
  Spelled spelled;
  // `strict` plays no part on this way: the directory has opened and the path has no trailing
  // separator, so nothing strict would refuse can occur. A directory that does not open falls
  // through to Locate, which applies it.
  if (SpellPlain(path, spelled)) {
    if (std::optional<Located> located = LocateSpelled(spelled)) return std::move(*located);
  }
  return Locate(drives_.Complete(ParseDosPath(path)), strict);
}

void PathLocator::RefreshRemembered(Located& located) {
  if (!located.remembered || located.name.empty()) return;
  const At at = AtOf(*located.volume, located.directory, located.name);
  EntryStat info;
  if (const int error = located.volume->env().Stat(at.dir, at.name, 0, info); error != 0) {
    // An entry gone since the listing was read is an answer, not an error. `remembered` stays set
    // here, so a later call stats again.
    if (error != ENOENT) RaiseHostError(error, HostAction::kLookup);
    located.exists = false;
    return;
  }
  located.info = info;
  located.remembered = false;
}

PathLocator::At PathLocator::AtOf(Volume& volume, const std::string& directory,
                                  const std::string& name) {
  const Env::Dir dir = volume.listings().Descriptor(directory);
  // Without a held handle the name must carry its directory, as kByPath calls take the whole path.
  if (dir < 0) return At{Env::kByPath, JoinHostPath(directory, name)};
  return At{dir, name};
}

}  // namespace dorozov
