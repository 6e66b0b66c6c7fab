#include "files/file_finder.h"

#include "base/sjis_codec.h"
#include "files/dos_names.h"
#include "files/dos_path.h"
#include "files/host_errors.h"
#include "host/directory_handle.h"

namespace dorozov {

// A name without wildcards is looked up, not searched for: reading the
// whole directory for every line of a script grows with its size.
namespace {

// True for a name of ASCII characters whose extension follows a dot and is
// not empty: it is the only spelling PlainMatchSpellings gives, and its
// Shift-JIS bytes are its host name.
bool IsAsciiNameWithExtension(const Text& name) {
  const std::size_t dot = name.find('.');
  if (dot == Text::npos || name.back() == '.') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::vector<Text> FileFinder::FindPlainName(Volume& volume, const std::string& directory,
                                            const Text& name_pattern) {
  std::vector<Text> matches;
  const auto find_host_name = [&](const std::string& host_name) {
    for (const FoundName& found : volume.listings().FindAll(directory, host_name)) {
      if (!found.info.ordinary_file()) continue;
      bool ok = true;
      Text name = DosNameOf(found.host_name, &ok);
      if (!ok) continue;
      matches.push_back(std::move(name));
      found_.push_back(
          Found{&volume, JoinHostPath(directory, found.host_name), found.info, found.remembered});
    }
  };
  if (IsAsciiNameWithExtension(name_pattern)) {
    find_host_name(name_pattern);
    return matches;
  }
  for (const Text& spelling : PlainMatchSpellings(name_pattern)) {
    bool ok = true;
    const std::string host_name = SjisToUtf8(spelling, &ok);
    if (ok) find_host_name(host_name);
  }
  return matches;
}

std::vector<Text> FileFinder::Find(const Text& pattern) {
  found_.clear();
  PathLocator::Spelled spelled;
  if (locator_.SpellPlain(pattern, spelled) &&
      spelled.volume->listings().Descriptor(*spelled.directory) >= 0)
    return FindPlainName(*spelled.volume, *spelled.directory, Text(spelled.name));
  DosPath parsed = ParseDosPath(pattern, true);
  std::string name_pattern = "*.*";
  if (!parsed.trailing_separator && !parsed.components.empty()) {
    name_pattern = parsed.components.back();
    parsed.components.pop_back();
  }
  std::string directory;
  Volume* volume = &drives_.host_volume();
  if (parsed.drive == 0 && !parsed.absolute && parsed.components.empty() &&
      !parsed.trailing_separator && drives_.plain_names_in_working_directory()) {
    // A plain pattern, like a plain name, is looked for in the working directory.
    directory = drives_.working_directory();
  } else {
    DriveMap::Completed completed = drives_.Complete(parsed, false);
    completed.trailing_separator = true;
    volume = completed.volume;
    std::string as_spelled = completed.AsSpelled();
    if (name_pattern.find_first_of("*?") == std::string::npos &&
        volume->listings().Descriptor(as_spelled) >= 0) {
      // A directory that opens as spelled is listed as it is.
      directory = std::move(as_spelled);
    } else {
      PathLocator::Located located = locator_.Locate(completed, true);
      directory = located.HostPath();
      volume->listings().CheckPath(directory, located.info);
    }
  }

  if (name_pattern.find_first_of("*?") == std::string::npos)
    return FindPlainName(*volume, directory, name_pattern);
  Env& env = volume->env();
  Env::Dir dir = DirectoryHandle::kNone;
  if (const int error = env.OpenDirectory(directory, dir); error != 0)
    RaiseHostError(error, HostAction::kLookup);
  const DirectoryHandle handle(env, dir);
  std::vector<ListedEntry> entries;
  if (const int error = env.List(dir, entries); error != 0)
    RaiseHostError(error, HostAction::kLookup);
  std::vector<Text> matches;
  for (const ListedEntry& entry : entries) {
    bool regular = entry.kind == EntryKind::kFile;
    if (entry.kind == EntryKind::kUnknown || entry.kind == EntryKind::kLink) {
      EntryStat info;
      regular = env.Stat(Env::kByPath, JoinHostPath(directory, entry.name), 0, info) == 0 &&
                info.ordinary_file();
    }
    if (!regular) continue;
    bool ok = true;
    Text name = DosNameOf(entry.name, &ok);
    // A host name without a Shift-JIS form cannot be named by the program.
    if (ok && MatchesDosPattern(name_pattern, name)) matches.push_back(std::move(name));
  }
  return matches;
}

std::optional<PathLocator::Located> FileFinder::TakeFound(const Text& path) {
  if (found_.empty()) return std::nullopt;
  PathLocator::Spelled spelled;
  if (!locator_.SpellPlain(path, spelled)) return std::nullopt;
  const std::string full = JoinHostPath(*spelled.directory, spelled.name);
  for (auto it = found_.begin(); it != found_.end(); ++it) {
    if (it->path != full || it->volume != spelled.volume) continue;
    PathLocator::Located located;
    located.drive = spelled.drive;
    located.volume = spelled.volume;
    located.directory = *spelled.directory;
    located.name = spelled.name;
    located.exists = true;
    located.info = it->info;
    located.remembered = it->remembered;
    found_.erase(it);
    return located;
  }
  return std::nullopt;
}

}  // namespace dorozov
