/*
 * Maps the 26 drive letters to directories on volumes and turns parsed DOS paths into a base
 * directory plus host names. The constructor sets up the host volume first, then the working
 * directory, then each drive, since each step uses the one before. Complete reads the drive table,
 * the current drive and the working directory; the two setters change that state, count each
 * change and can end the special treatment of plain names. Letters are checked in DriveOf, which
 * throws for a missing drive.
 */
#include "files/drive_map.h"

#include <optional>

#include "base/run_error.h"
#include "base/sjis_codec.h"
#include "files/dos_names.h"
#include "host/posix_env.h"

namespace dorozov {

namespace {

char UpperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

bool IsDriveLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The canonical form of `path` in `env` when it is an existing directory.
std::optional<std::string> CanonicalDirectory(Env& env, const std::string& path) {
  std::string canonical;
  if (env.Canonical(path, canonical) != 0) return std::nullopt;
  EntryStat info;
  if (env.Stat(Env::kByPath, canonical, 0, info) != 0 || !info.directory()) return std::nullopt;
  return canonical;
}

// The names of `inner` below `outer`, or nullopt when it does not lie there.
std::optional<std::vector<std::string>> NamesBelow(const std::string& outer,
                                                   const std::string& inner) {
  // The added slash keeps "/store2" from counting as below "/store"; the root already ends in one.
  std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner != outer && inner.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> names;
  // Must precede the substr: for equal paths other than "/", the prefix is one longer than
  // `inner`, and substr would throw.
  if (inner == outer) return names;
  std::string_view rest = std::string_view(inner).substr(prefix.size());
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return names;
}

std::string ToHostName(const std::string& sjis) {
  bool ok = true;
  std::string utf8 = SjisToUtf8(sjis, &ok);
  if (!ok) throw RunError(kBadFileName);
  return utf8;
}

}  // namespace

// Keeps one Volume per Env, compared by address, so drives given the same Env share it. The
// settings and epoch matter only when a Volume is created. Volumes are held by unique_ptr, so the
// pointers in the drives stay valid when the vector grows.
Volume& DriveMap::VolumeOf(std::shared_ptr<Env> env, LookEpoch& epoch,
                           const HostFileSettings& settings) {
  for (const std::unique_ptr<Volume>& volume : volumes_) {
    if (&volume->env() == env.get()) return *volume;
  }
  volumes_.push_back(std::make_unique<Volume>(std::move(env), epoch, settings.exact_directory_times,
                                              settings.trust_inodes));
  return *volumes_.back();
}

DriveMap::DriveMap(const HostFileSettings& settings, LookEpoch& epoch)
    : current_drive_(UpperLetter(settings.current_drive)) {
  std::shared_ptr<Env> host_env = settings.host_env;
  // The empty deleter keeps the shared pointer from destroying the PosixEnv instance, which it
  // does not own.
  if (!host_env) host_env = std::shared_ptr<Env>(&PosixEnv::Instance(), [](Env*) {});
  // Has to be the first VolumeOf call, because host_volume() returns the front of the list.
  Volume& host = VolumeOf(host_env, epoch, settings);
  working_directory_ = CanonicalDirectory(host.env(), settings.working_directory)
                           .value_or(settings.working_directory);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
    if (auto own = settings.drive_envs.find(letter);
        own != settings.drive_envs.end() && own->second.env) {
      Volume& volume = VolumeOf(own->second.env, epoch, settings);
      std::optional<std::string> root = CanonicalDirectory(volume.env(), own->second.root);
      // The drive keeps present == false, so DriveOf raises kDeviceUnavailable for it.
      if (!root) continue;
      drive = Drive{true, &volume, *root, {}};
      continue;
    }
    auto setting = settings.drive_roots.find(letter);
    std::optional<std::string> root;
    // No setting gives the working directory; an empty setting leaves `root` unset, and with it
    // the drive missing.
    if (setting == settings.drive_roots.end()) {
      root = working_directory_;
    } else if (!setting->second.empty()) {
      root = CanonicalDirectory(host.env(), DriveSettingPath(setting->second));
    }
    if (!root) continue;
    drive.present = true;
    drive.volume = &host;
    drive.root = *root;
    // With root "/data" and working directory "/data/a/b" the drive starts in {"a", "b"}; when the
    // working directory lies elsewhere, it starts at its root.
    drive.current = NamesBelow(drive.root, working_directory_).value_or(std::vector<std::string>{});
  }
  // The working directory is on the host: a current drive elsewhere has no
  // plain names there.
  const Drive& current =
      drives_[static_cast<std::size_t>(IsDriveLetter(current_drive_) ? current_drive_ - 'A' : 0)];
  if (current.present && current.volume != &host) plain_names_in_working_directory_ = false;
}

DriveMap::Drive& DriveMap::DriveOf(char letter) {
  letter = UpperLetter(letter);
  if (!IsDriveLetter(letter)) throw RunError(kDeviceUnavailable);
  Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
  if (!drive.present) throw RunError(kDeviceUnavailable);
  return drive;
}

DriveMap::Completed DriveMap::Complete(const DosPath& path, bool plain_names_in_working_directory) {
  Completed completed;
  completed.drive = path.drive != 0 ? path.drive : current_drive_;
  completed.trailing_separator = path.trailing_separator;
  // Comes before the plain-name case, so even a plain name raises when the current drive is
  // missing, though that case does not use the drive's root.
  const Drive& drive = DriveOf(completed.drive);
  const bool plain = path.drive == 0 && !path.absolute && path.components.size() == 1 &&
                     path.components[0] != "." && path.components[0] != ".." &&
                     !path.trailing_separator;
  if (plain && plain_names_in_working_directory) {
    completed.volume = &host_volume();
    completed.base = working_directory_;
    completed.names.push_back(ToHostName(path.components[0]));
    return completed;
  }
  completed.volume = drive.volume;
  completed.base = drive.root;
  // This is a copy: a ".." below shortens the completed path and not the drive's current
  // directory.
  if (!path.absolute) completed.names = drive.current;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (component == "..") {
      // At the root ".." is ignored, so "\..\X" completes to {"X"} and the names cannot climb
      // above the drive's root.
      if (!completed.names.empty()) completed.names.pop_back();
      continue;
    }
    completed.names.push_back(ToHostName(component));
  }
  return completed;
}

void DriveMap::SetCurrentDrive(char drive) {
  drive = UpperLetter(drive);
  // Called for its check alone: it throws before any member changes.
  DriveOf(drive);
  // Choosing the current drive again leaves plain names as they were, though the change count
  // still rises.
  if (drive != current_drive_) plain_names_in_working_directory_ = false;
  current_drive_ = drive;
  ++directory_changes_;
}

void DriveMap::SetCurrentDirectory(char drive, std::vector<std::string> names) {
  // The names are stored as given, without a look at the host; the caller supplies names that
  // exist. A missing drive throws here, before the flag and the count are touched.
  DriveOf(drive).current = std::move(names);
  if (UpperLetter(drive) == current_drive_) plain_names_in_working_directory_ = false;
  ++directory_changes_;
}

Text DriveMap::CurrentDirectory(char drive) {
  Text text;
  // ShownDosName may put "?" for a character, so this text is for display and need not lead back
  // to the same directory.
  for (const std::string& name : DriveOf(drive).current) {
    text += '\\';
    text += AsciiUpperSjis(ShownDosName(name));
  }
  return text.empty() ? Text("\\") : text;
}

std::string DriveMap::DriveSettingPath(const std::string& value) const {
  return DriveSettingHostPath(value, working_directory_);
}

}  // namespace dorozov
