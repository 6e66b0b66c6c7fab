#include "files/host_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/run_error.h"
#include "base/sjis_codec.h"
#include "files/host_errors.h"

namespace dorozov {

namespace {

constexpr std::string_view kDriveVariable = "DOROZOV_DRIVE_";
constexpr std::string_view kDefaultDriveVariable = "DOROZOV_DEFAULT_DRIVE";

char UpperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

bool IsDriveLetter(char c) { return c >= 'A' && c <= 'Z'; }

bool Writes(OpenMode mode) { return mode != OpenMode::kInput && mode != OpenMode::kRecordRead; }

bool IsRecordMode(OpenMode mode) {
  return mode == OpenMode::kRecordReadWrite || mode == OpenMode::kRecordWrite ||
         mode == OpenMode::kRecordRead;
}

bool IsReadOnly(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// The canonical form of `path` when it is an existing directory.
std::optional<std::string> CanonicalDirectory(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string canonical = resolved;
  std::free(resolved);
  struct stat info;
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return canonical;
}

// The names of `inner` below `outer`, or nullopt when it does not lie there.
std::optional<std::vector<std::string>> NamesBelow(const std::string& outer,
                                                   const std::string& inner) {
  std::string prefix = outer == "/" ? outer : outer + "/";
  if (inner != outer && inner.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> names;
  if (inner == outer) return names;
  std::string_view rest = std::string_view(inner).substr(prefix.size());
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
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

// The DOS name of host name `host_name`: its UTF-8, composed, in Shift-JIS,
// or its bytes as they are when it is Shift-JIS already. `ok` is false when
// it is neither (the program cannot name it).
Text DosNameOf(std::string_view host_name, bool* ok) {
  if (IsUtf8(host_name)) return Utf8ToSjis(Composed(host_name), ok);
  SjisToUtf8(host_name, ok);
  return *ok ? Text(host_name) : Text();
}

// DosNameOf for showing: a character without a Shift-JIS form becomes "?".
Text ShownDosName(std::string_view host_name) {
  bool ok = true;
  Text name = DosNameOf(host_name, &ok);
  return ok ? name : Utf8ToSjis(host_name, nullptr, true);
}

// The names, up to ASCII case, that a pattern without wildcards matches:
// base and extension are compared apart, so "X" and "X." match each other.
std::vector<Text> PlainMatchSpellings(const Text& name) {
  if (name.find('.') == Text::npos) return {name, name + "."};
  if (name.back() != '.') return {name};
  Text base = name.substr(0, name.size() - 1);
  if (base.find('.') != Text::npos) return {name};
  return {name, base};
}

// The refusal of a record file whose host name `host_name` is a symbolic
// link; the message names the file as DOS does.
RunError SymbolicLinkRefusal(const std::string& host_name, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE()) {
  return RunError(kPathFileAccessError,
                  AsciiUpperSjis(ShownDosName(host_name)) + " is a symbolic link", file, line);
}

// Why a place that is to take a new file of the run's own may not, from an
// lstat of what stands there (`info`); nullopt for an ordinary file that is
// the only name of its data. The message names the file as the program named
// it.
std::optional<RunError> NewFilePlaceRefusal(const Text& path, const struct stat& info,
                                            const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) {
  const char* what = nullptr;
  if (S_ISLNK(info.st_mode)) {
    what = " is a symbolic link";
  } else if (S_ISDIR(info.st_mode)) {
    what = " is a directory";
  } else if (S_ISFIFO(info.st_mode)) {
    what = " is a named pipe";
  } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    what = " is a device";
  } else if (!S_ISREG(info.st_mode)) {
    what = " is not an ordinary file";
  } else if (info.st_nlink > 1) {
    what = " has other names (a hard link)";
  } else {
    return std::nullopt;
  }
  RunError error(kPathFileAccessError, path + what, file, line);
  error.set_path(path);
  return error;
}

// The refusal of a file opened for reading or records that is a named pipe or
// a device, naming it; nullopt for anything else.
std::optional<RunError> SpecialFileRefusal(const Text& path, const struct stat& info,
                                           const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) {
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
    return std::nullopt;
  return NewFilePlaceRefusal(path, info, file, line);
}

// ASCII characters a plain name may hold: no control character, wildcard,
// separator or character DOS excludes from names.
constexpr std::array<bool, 256> kPlainNameChar = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : std::string_view("\"+,:;<=>[]|*?\\/")) plain[c] = false;
  return plain;
}();

FileIdentity IdentityFrom(const struct stat& info, bool inode_kept) {
  return FileIdentity{.size = static_cast<std::uint64_t>(info.st_size),
                      .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                     info.st_mtim.tv_nsec,
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .inode_kept = inode_kept};
}

void CheckNumber(int number) {
  if (number < 0 || number >= HostFileServices::kFileNumbers)
    throw RunError(kInternalError, "File number out of range");
}

}  // namespace

HostFileSettings HostFileSettings::FromEnvironment(const std::vector<std::string>& environment) {
  HostFileSettings settings;
  for (const std::string& entry : environment) {
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, equals);
    std::string value = entry.substr(equals + 1);
    if (name.size() == kDriveVariable.size() + 1 &&
        name.substr(0, kDriveVariable.size()) == kDriveVariable && IsDriveLetter(name.back())) {
      settings.drive_roots[name.back()] = value;
    } else if (name == kDefaultDriveVariable && !value.empty() &&
               IsDriveLetter(UpperLetter(value[0])) &&
               (value.size() == 1 || value.substr(1) == ":")) {
      settings.current_drive = UpperLetter(value[0]);
    }
  }
  char buffer[PATH_MAX];
  settings.working_directory = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  return settings;
}

HostFileServices::HostFileServices(HostFileSettings settings)
    : current_drive_(UpperLetter(settings.current_drive)),
      trust_inodes_(settings.trust_inodes),
      names_(settings.exact_directory_times) {
  working_directory_ =
      CanonicalDirectory(settings.working_directory).value_or(settings.working_directory);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
    auto setting = settings.drive_roots.find(letter);
    std::optional<std::string> root;
    if (setting == settings.drive_roots.end()) {
      root = working_directory_;
    } else if (!setting->second.empty()) {
      const std::string& value = setting->second;
      root = CanonicalDirectory(value[0] == '/' ? value : JoinHostPath(working_directory_, value));
    }
    if (!root) continue;
    drive.present = true;
    drive.root = *root;
    drive.current = NamesBelow(drive.root, working_directory_).value_or(std::vector<std::string>{});
  }
}

HostFileServices::~HostFileServices() {
  try {
    CloseAll();
  } catch (const RunError&) {
  }
  try {
    batch_depth_ = 0;
    for (const std::string& directory : pending_syncs_) SyncDirectory(directory);
  } catch (const RunError&) {
  }
}

HostFileServices::Drive& HostFileServices::DriveOf(char letter) {
  letter = UpperLetter(letter);
  if (!IsDriveLetter(letter)) throw RunError(kDeviceUnavailable);
  Drive& drive = drives_[static_cast<std::size_t>(letter - 'A')];
  if (!drive.present) throw RunError(kDeviceUnavailable);
  return drive;
}

HostFileServices::Completed HostFileServices::Complete(const DosPath& path,
                                                       bool plain_names_in_working_directory) {
  Completed completed;
  completed.drive = path.drive != 0 ? path.drive : current_drive_;
  completed.trailing_separator = path.trailing_separator;
  const Drive& drive = DriveOf(completed.drive);
  const bool plain = path.drive == 0 && !path.absolute && path.components.size() == 1 &&
                     path.components[0] != "." && path.components[0] != ".." &&
                     !path.trailing_separator;
  if (plain && plain_names_in_working_directory) {
    completed.base = working_directory_;
    completed.names.push_back(ToHostName(path.components[0]));
    return completed;
  }
  completed.base = drive.root;
  if (!path.absolute) completed.names = drive.current;
  for (const std::string& component : path.components) {
    if (component == ".") continue;
    if (component == "..") {
      if (!completed.names.empty()) completed.names.pop_back();
      continue;
    }
    completed.names.push_back(ToHostName(component));
  }
  return completed;
}

std::optional<HostFileServices::Located> HostFileServices::LocateDirectly(
    const Completed& completed, bool strict) {
  if (completed.names.empty()) return std::nullopt;
  Located located;
  located.drive = completed.drive;
  located.directory = completed.DirectoryAsSpelled();
  located.names = completed.names;
  located.name = completed.names.back();
  // The directory opens as spelled, so the walk would find every name before
  // the last as spelled too; only the last needs its listing.
  if (names_.Descriptor(located.directory) < 0) return std::nullopt;
  std::optional<FoundName> found = names_.Find(located.directory, located.name);
  if (found && completed.trailing_separator && !S_ISDIR(found->info.st_mode)) return std::nullopt;
  if (!found) {
    if (strict && completed.trailing_separator) throw RunError(kPathNotFound);
    return located;
  }
  located.Take(std::move(*found));
  return located;
}

HostFileServices::Located HostFileServices::Locate(const Completed& completed, bool strict) {
  if (std::optional<Located> direct = LocateDirectly(completed, strict)) return *direct;
  Located located;
  located.drive = completed.drive;
  located.directory = completed.base;
  bool found_so_far = true;
  for (std::size_t i = 0; i < completed.names.size(); ++i) {
    const bool last = i + 1 == completed.names.size();
    const bool must_be_directory = !last || completed.trailing_separator;
    std::optional<FoundName> found;
    if (found_so_far) found = names_.Find(located.directory, completed.names[i]);
    std::string host_name = found ? found->host_name : completed.names[i];
    if (found && must_be_directory && !S_ISDIR(found->info.st_mode)) found.reset();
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
  if (completed.names.empty()) {
    if (::stat(located.directory.c_str(), &located.info) != 0)
      RaiseHostError(errno, HostAction::kLookup);
    located.exists = true;
  }
  return located;
}

HostFileServices::Located HostFileServices::LocateBeside(const Located& source, char drive,
                                                         std::string_view name) {
  Located located;
  located.drive = drive;
  located.directory = source.directory;
  located.name = name;
  if (std::optional<FoundName> found = names_.FindOtherSpelling(located.directory, located.name))
    located.Take(std::move(*found));
  return located;
}

HostFileServices::Located HostFileServices::Resolve(const Text& path) {
  return LocatePath(path, true);
}

bool HostFileServices::SpellPlain(const Text& path, Spelled& spelled) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) return false;  // a double-byte character may hold a separator
    if (c == '\\' || c == '/') name_start = i + 1;
  }
  if (name_start == 0 && path.size() >= 2 && path[1] == ':') name_start = 2;
  const std::string_view name = std::string_view(path).substr(name_start);
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!kPlainNameChar[static_cast<unsigned char>(c)]) return false;
  }
  const std::string_view prefix = std::string_view(path).substr(0, name_start);
  if (last_spelled_ == nullptr || last_spelled_->completion != completion_ ||
      last_prefix_ != prefix) {
    last_prefix_.assign(prefix);
    auto memo = spelled_directories_.find(last_prefix_);
    if (memo == spelled_directories_.end() || memo->second.completion != completion_) {
      const Completed completed = Complete(ParseDosPath(path), plain_names_in_working_directory_);
      if (completed.names.empty() || completed.trailing_separator) {
        last_spelled_ = nullptr;
        return false;
      }
      SpelledDirectory& entry = spelled_directories_[last_prefix_];
      entry = SpelledDirectory{completion_, completed.drive, completed.DirectoryAsSpelled()};
      memo = spelled_directories_.find(last_prefix_);
    }
    last_spelled_ = &memo->second;
  }
  spelled.drive = last_spelled_->drive;
  spelled.directory = &last_spelled_->directory;
  spelled.name = name;
  return true;
}

std::optional<HostFileServices::Located> HostFileServices::LocateSpelled(const Spelled& spelled) {
  if (names_.Descriptor(*spelled.directory) < 0) return std::nullopt;
  Located located;
  located.drive = spelled.drive;
  located.directory = *spelled.directory;
  located.name = spelled.name;
  if (std::optional<FoundName> found = names_.Find(located.directory, located.name))
    located.Take(std::move(*found));
  return located;
}

HostFileServices::Located HostFileServices::LocatePath(const Text& path, bool strict) {
  Spelled spelled;
  if (SpellPlain(path, spelled)) {
    if (std::optional<Located> located = LocateSpelled(spelled)) return std::move(*located);
  }
  return Locate(Complete(ParseDosPath(path), plain_names_in_working_directory_), strict);
}

OpenFile& HostFileServices::FileOf(int number) {
  CheckNumber(number);
  if (!files_[static_cast<std::size_t>(number)])
    throw RunError(kInternalError, "File number not open");
  return *files_[static_cast<std::size_t>(number)];
}

bool HostFileServices::FileHolding(const struct stat& info) const {
  for (const OpenIdentity& open : open_identities_) {
    if (open.inode == info.st_ino && open.device == info.st_dev) return true;
  }
  return false;
}

void HostFileServices::SyncDirectory(const std::string& directory) {
  if (batch_depth_ > 0) {
    // A script's lines mostly change the directory the line before changed.
    if (pending_syncs_.empty() || last_pending_ != directory) {
      pending_syncs_.insert(directory);
      last_pending_ = directory;
    }
    return;
  }
  // The directory the path names now is synced; a removed one cannot be.
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) RaiseHostError(errno, HostAction::kSync);
  names_.CheckPath(directory, info);
  // Nothing has changed since the last sync: nothing to write.
  if (names_.UnchangedSinceSync(directory)) return;
  const int held = names_.Descriptor(directory);
  UniqueFd opened;
  if (held < 0) {
    opened.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) RaiseHostError(errno, HostAction::kSync);
  }
  names_.NoteSyncing(directory);
  if (::fsync(held >= 0 ? held : opened.get()) != 0) RaiseHostError(errno, HostAction::kSync);
  names_.NoteSynced(directory);
}

void HostFileServices::RefreshRemembered(Located& located) {
  if (!located.remembered || located.name.empty()) return;
  const At at = AtOf(located.directory, located.name);
  struct stat info;
  if (::fstatat(at.fd, at.name.c_str(), &info, 0) != 0) {
    if (errno != ENOENT) RaiseHostError(errno, HostAction::kLookup);
    located.exists = false;
    return;
  }
  located.info = info;
  located.remembered = false;
}

HostFileServices::At HostFileServices::AtOf(const std::string& directory, const std::string& name) {
  const int fd = names_.Descriptor(directory);
  if (fd < 0) return At{AT_FDCWD, JoinHostPath(directory, name)};
  return At{fd, name};
}

bool HostFileServices::OpenInputAsSpelled(std::size_t slot, const Text& path) {
  std::string directory;
  std::string name;
  Spelled spelled;
  if (SpellPlain(path, spelled)) {
    directory = *spelled.directory;
    name = spelled.name;
  } else {
    const Completed completed = Complete(ParseDosPath(path), plain_names_in_working_directory_);
    if (completed.names.empty() || completed.trailing_separator) return false;
    directory = completed.DirectoryAsSpelled();
    name = completed.names.back();
  }
  const At at = AtOf(directory, name);
  // Not blocking, so that a FIFO or a device under the name is refused below
  // instead of waited for.
  UniqueFd fd(::openat(at.fd, at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseHostError(errno, HostAction::kOpen);
  names_.NoteLooked(directory, name, info);
  if (std::optional<RunError> refusal = SpecialFileRefusal(path, info)) throw *refusal;
  if (!S_ISREG(info.st_mode)) throw RunError(kPathFileAccessError);
  if (FileHolding(info)) throw RunError(kFileAlreadyOpen);
  files_[slot] = std::make_unique<OpenFile>(std::move(fd), OpenMode::kInput, info, true);
  open_identities_.push_back(OpenIdentity{slot, info.st_dev, info.st_ino});
  return true;
}

std::size_t HostFileServices::FreeSlot(int number) {
  found_.clear();
  CheckNumber(number);
  const std::size_t slot = static_cast<std::size_t>(number);
  if (files_[slot]) throw RunError(kFileAlreadyOpen);
  return slot;
}

void HostFileServices::Open(int number, const Text& path, OpenMode mode) try {
  names_.NewLook();
  const std::size_t slot = FreeSlot(number);
  for (int look = 1;; ++look) {
    if (mode == OpenMode::kInput && OpenInputAsSpelled(slot, path)) return;
    Located located = Resolve(path);
    if (!located.exists && mode == OpenMode::kInput) throw RunError(kFileNotFound);
    try {
      OpenLocated(slot, located, mode, path);
      return;
    } catch (const RunError& error) {
      if (!MovedMeanwhile(error, located, mode, look)) throw;
    }
  }
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

bool HostFileServices::OpenIfPresent(int number, const Text& path) try {
  names_.NewLook();
  const std::size_t slot = FreeSlot(number);
  for (int look = 1;; ++look) {
    if (OpenInputAsSpelled(slot, path)) return true;
    // Not strict: a directory that is missing means the file is missing.
    Located located = LocatePath(path, false);
    if (!located.exists) return false;
    try {
      OpenLocated(slot, located, OpenMode::kInput, path);
      return true;
    } catch (const RunError& error) {
      if (!MovedMeanwhile(error, located, OpenMode::kInput, look)) throw;
    }
  }
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

bool HostFileServices::MovedMeanwhile(const RunError& error, const Located& located, OpenMode mode,
                                      int look) {
  if (look >= kMostLooks || mode != OpenMode::kInput || !located.exists ||
      error.code() != kFileNotFound)
    return false;
  names_.NewLook();
  return true;
}

void HostFileServices::OpenLocated(std::size_t slot, const Located& located, OpenMode mode,
                                   const Text& path) {
  // A record file is replaced by a new regular file at the end of a run, so
  // a link in its place would be cut off from the file it points to: it is
  // refused before anything, the lock included, changes.
  if (IsRecordMode(mode) && !located.name.empty()) {
    const At at = AtOf(located.directory, located.name);
    struct stat link_info;
    if (::fstatat(at.fd, at.name.c_str(), &link_info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link_info.st_mode))
      throw SymbolicLinkRefusal(located.name);
  }
  if (IsLineOutput(mode)) {
    OpenNewFile(slot, located, mode, path);
    return;
  }
  if (located.exists) {
    if (std::optional<RunError> refusal = SpecialFileRefusal(path, located.info)) throw *refusal;
    if (!S_ISREG(located.info.st_mode)) throw RunError(kPathFileAccessError);
    if (FileHolding(located.info)) throw RunError(kFileAlreadyOpen);
    if (Writes(mode) && IsReadOnly(located.info)) throw RunError(kPathFileAccessError);
  }
  if (IsRecordMode(mode)) locks_.Acquire(located.directory);

  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kInput:
      // Not blocking, so that a named pipe put in place meanwhile is refused
      // below instead of waited for.
      flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
      break;
    case OpenMode::kRecordWrite:
      flags |= O_WRONLY | O_CREAT;
      break;
    case OpenMode::kRecordReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kRecordRead:
      flags |= O_RDONLY | O_CREAT;
      break;
    case OpenMode::kOutput:
    case OpenMode::kScratchOutput:
      throw RunError(kInternalError, "Line output opened as an existing file");
  }
  // A link put in place after the look above is refused by the open itself.
  if (IsRecordMode(mode)) flags |= O_NOFOLLOW;
  // A file created or written goes to the directory its path names now.
  if (!located.name.empty() && (!located.exists || Writes(mode)))
    names_.NoteChanging(located.directory);
  const At at = located.name.empty() ? At{AT_FDCWD, located.HostPath()}
                                     : AtOf(located.directory, located.name);
  UniqueFd fd(::openat(at.fd, at.name.c_str(), flags, 0666));
  if (!fd && errno == ELOOP && IsRecordMode(mode)) throw SymbolicLinkRefusal(located.name);
  if (!fd) RaiseHostError(errno, located.exists ? HostAction::kOpen : HostAction::kCreate);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseHostError(errno, HostAction::kOpen);
  // Checked again on the open file, in case the name changed hands meanwhile;
  // nothing has been changed yet.
  if (std::optional<RunError> refusal = SpecialFileRefusal(path, info)) throw *refusal;
  if (!S_ISREG(info.st_mode)) throw RunError(kPathFileAccessError);
  if (FileHolding(info)) throw RunError(kFileAlreadyOpen);
  if (Writes(mode) && IsReadOnly(info)) throw RunError(kPathFileAccessError);
  const bool nonblocking = mode == OpenMode::kInput;
  if (!located.exists) {
    names_.NoteAdded(located.directory, located.name, info);
    created_in_[slot] = located.directory;
  }
  if (Writes(mode) && !located.name.empty()) written_[slot] = {located.directory, located.name};
  files_[slot] = std::make_unique<OpenFile>(std::move(fd), mode, info, nonblocking);
  open_identities_.push_back(OpenIdentity{slot, info.st_dev, info.st_ino});
}

void HostFileServices::OpenNewFile(std::size_t slot, const Located& located, OpenMode mode,
                                   const Text& path) {
  if (located.name.empty()) throw RunError(kPathFileAccessError, path + " is a directory");
  const At at = AtOf(located.directory, located.name);
  // What stands under the name itself, a link not followed.
  struct stat standing;
  if (::fstatat(at.fd, at.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
    if (FileHolding(standing)) throw RunError(kFileAlreadyOpen);
    if (IsReadOnly(standing)) throw RunError(kPathFileAccessError);
    // A stale file of one name: removed, so that the new one is created
    // below and nothing existing is written.
    names_.NoteChanging(located.directory);
    if (::unlinkat(at.fd, at.name.c_str(), 0) != 0 && errno != ENOENT)
      RaiseHostError(errno, HostAction::kDelete);
    names_.NoteRemoved(located.directory, located.name);
  } else if (errno != ENOENT) {
    RaiseHostError(errno, HostAction::kCreate);
  }
  names_.NoteChanging(located.directory);
  // Created anew: whatever was put under the name since the look above is
  // left alone and refused.
  UniqueFd fd(::openat(at.fd, at.name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd && errno == EEXIST) {
    if (::fstatat(at.fd, at.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
    }
    throw RunError(kFileAlreadyExists);
  }
  if (!fd) RaiseHostError(errno, HostAction::kCreate);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) RaiseHostError(errno, HostAction::kOpen);
  names_.NoteAdded(located.directory, located.name, info);
  if (mode == OpenMode::kScratchOutput) {
    scratch_files_.insert(JoinHostPath(located.directory, located.name));
  } else {
    created_in_[slot] = located.directory;
  }
  written_[slot] = {located.directory, located.name};
  files_[slot] = std::make_unique<OpenFile>(std::move(fd), mode, info);
  open_identities_.push_back(OpenIdentity{slot, info.st_dev, info.st_ino});
}

void HostFileServices::CheckNewFilePlace(const Text& path) try {
  names_.NewLook();
  const Located located = LocatePath(path, false);
  if (located.name.empty()) throw RunError(kPathFileAccessError, path + " is a directory");
  const At at = AtOf(located.directory, located.name);
  struct stat standing;
  if (::fstatat(at.fd, at.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing there, or no directory to hold it: the open tells the latter.
    if (errno == ENOENT || errno == ENOTDIR) return;
    RaiseHostError(errno, HostAction::kLookup);
  }
  if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

void HostFileServices::Close(int number) {
  if (number < 0 || number >= kFileNumbers) return;
  const std::size_t slot = static_cast<std::size_t>(number);
  std::unique_ptr<OpenFile> file = std::move(files_[slot]);
  std::erase_if(open_identities_, [slot](const OpenIdentity& open) { return open.slot == slot; });
  std::string created_in = std::move(created_in_[slot]);
  created_in_[slot].clear();
  auto written = std::move(written_[slot]);
  written_[slot] = {};
  if (!file) return;
  if (!written.second.empty()) names_.NoteWritten(written.first, written.second);
  file->Close();
  // A new file's name is durable only once its directory is synced.
  if (!created_in.empty()) SyncDirectory(created_in);
}

void HostFileServices::CloseAll() {
  std::optional<RunError> failure;
  for (int number = 0; number < kFileNumbers; ++number) {
    try {
      Close(number);
    } catch (const RunError& error) {
      if (!failure) failure = error;
    }
  }
  if (failure) throw *failure;
}

bool HostFileServices::IsOpen(int number) const {
  return number >= 0 && number < kFileNumbers && files_[static_cast<std::size_t>(number)];
}

std::size_t HostFileServices::Read(int number, char* data, std::size_t size) {
  return FileOf(number).Read(data, size);
}

std::string_view HostFileServices::ReadAhead(int number) { return FileOf(number).ReadAhead(); }

void HostFileServices::Consume(int number, std::size_t count) { FileOf(number).Consume(count); }

void HostFileServices::Write(int number, std::string_view bytes) { FileOf(number).Write(bytes); }

void HostFileServices::Seek(int number, std::uint64_t position) { FileOf(number).Seek(position); }

std::uint64_t HostFileServices::Length(int number) { return FileOf(number).Length(); }

std::optional<HostFileServices::Located> HostFileServices::TakeFound(const Text& path) {
  if (found_.empty()) return std::nullopt;
  Spelled spelled;
  if (!SpellPlain(path, spelled)) return std::nullopt;
  const std::string full = JoinHostPath(*spelled.directory, spelled.name);
  for (auto it = found_.begin(); it != found_.end(); ++it) {
    if (it->path != full) continue;
    Located located;
    located.drive = spelled.drive;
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

void HostFileServices::Delete(const Text& path) try {
  names_.NewLook();
  std::optional<Located> found = TakeFound(path);
  Located located = found ? std::move(*found) : Resolve(path);
  for (int look = 1;; ++look) {
    if (located.exists && !located.name.empty()) names_.NoteChanging(located.directory);
    RefreshRemembered(located);
    if (!located.exists) throw RunError(kFileNotFound);
    if (located.name.empty() || !S_ISREG(located.info.st_mode))
      throw RunError(kPathFileAccessError);
    const At at = AtOf(located.directory, located.name);
    if (FileHolding(located.info)) throw RunError(kFileAlreadyOpen);
    if (IsReadOnly(located.info)) throw RunError(kPathFileAccessError);
    if (::unlinkat(at.fd, at.name.c_str(), 0) == 0) break;
    // Gone from the name it was found under: another program may have
    // given it another spelling of the name meanwhile.
    if (errno != ENOENT || look >= kMostLooks) RaiseHostError(errno, HostAction::kDelete);
    names_.NewLook();
    located = Resolve(path);
  }
  names_.NoteRemoved(located.directory, located.name);
  // A scratch file's name was never synced; its removal needs no sync either.
  if (scratch_files_.erase(JoinHostPath(located.directory, located.name)) == 0)
    SyncDirectory(located.directory);
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

void HostFileServices::Rename(const Text& from, const Text& to) {
  for (int look = 1;; ++look) {
    try {
      RenameOnce(from, to);
      return;
    } catch (const SourceMoved&) {
      // Another program gave the file another spelling of its name between
      // the look and the rename: it is looked for again.
      if (look >= kMostLooks) throw RunError(kFileNotFound);
    }
  }
}

void HostFileServices::RenameOnce(const Text& from, const Text& to) {
  names_.NewLook();
  found_.clear();
  Spelled from_spelled;
  Spelled to_spelled;
  std::optional<Located> source_found;
  std::optional<Located> target_found;
  if (SpellPlain(from, from_spelled) && SpellPlain(to, to_spelled)) {
    if (from_spelled.drive != to_spelled.drive) throw RunError(kRenameAcrossDisks);
    source_found = LocateSpelled(from_spelled);
  }
  if (!source_found) {
    DosPath from_path = ParseDosPath(from);
    DosPath to_path = ParseDosPath(to);
    char from_drive = from_path.drive != 0 ? from_path.drive : current_drive_;
    char to_drive = to_path.drive != 0 ? to_path.drive : current_drive_;
    if (from_drive != to_drive) throw RunError(kRenameAcrossDisks);
    source_found = Locate(Complete(from_path, plain_names_in_working_directory_), true);
  }
  Located& source = *source_found;
  if (!source.exists) throw RunError(kFileNotFound);
  if (source.name.empty() || !S_ISREG(source.info.st_mode)) throw RunError(kIllegalFunctionCall);
  if (FileHolding(source.info)) throw RunError(kFileAlreadyOpen);
  if (to_spelled.directory != nullptr && *to_spelled.directory == source.directory) {
    target_found = LocateBeside(source, to_spelled.drive, to_spelled.name);
  } else {
    const Completed to_completed = Complete(ParseDosPath(to), plain_names_in_working_directory_);
    if (!to_completed.names.empty() && !to_completed.trailing_separator &&
        to_completed.DirectoryAsSpelled() == source.directory) {
      target_found = LocateBeside(source, to_completed.drive, to_completed.names.back());
    } else {
      target_found = Locate(to_completed, true);
    }
  }
  Located& target = *target_found;
  if (target.exists) throw RunError(kFileAlreadyExists);

  names_.NoteChanging(source.directory);
  if (target.directory != source.directory) names_.NoteChanging(target.directory);
  const At source_at = AtOf(source.directory, source.name);
  const At target_at = AtOf(target.directory, target.name);
  RenameWithoutReplacing(source.directory, source_at, target_at);
  if (OtherSpellingHolds(target.directory, target_at, target.name, source.info.st_ino)) {
    // Another program put a file under a spelling DOS takes for the same
    // name since the look: two files would share one name. The rename is
    // taken back, by the same method, never replacing a file.
    try {
      RenameWithoutReplacing(source.directory, target_at, source_at);
    } catch (const SourceMoved&) {
      // Moved on by the other program meanwhile: nothing is left to take
      // back under the new name.
    }
    throw RunError(kFileAlreadyExists);
  }
  names_.NoteRenamed(source.directory, source.name, target.directory, target.name);
  SyncDirectory(source.directory);
  if (target.directory != source.directory) SyncDirectory(target.directory);
}

void HostFileServices::RenameWithoutReplacing(const std::string& directory, const At& source,
                                              const At& target) {
  if (rename_method_of_ == nullptr || rename_method_directory_ != directory) {
    rename_method_of_ = &rename_methods_[directory];
    rename_method_directory_ = directory;
  }
  RenameMethod& method = *rename_method_of_;
  if (method == RenameMethod::kNoReplaceFlag) {
    if (::renameat2(source.fd, source.name.c_str(), target.fd, target.name.c_str(),
                    RENAME_NOREPLACE) == 0)
      return;
    if (errno == ENOENT) throw SourceMoved{};
    if (errno != EINVAL && errno != ENOSYS) RaiseHostError(errno, HostAction::kRename);
    method = RenameMethod::kLink;
  }
  if (method == RenameMethod::kLink) {
    // A new link fails when the target exists, so nothing is replaced.
    if (::linkat(source.fd, source.name.c_str(), target.fd, target.name.c_str(), 0) == 0) {
      if (::unlinkat(source.fd, source.name.c_str(), 0) != 0) {
        const int error = errno;
        ::unlinkat(target.fd, target.name.c_str(), 0);
        RaiseHostError(error, HostAction::kRename);
      }
      return;
    }
    if (errno == ENOENT) throw SourceMoved{};
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
      RaiseHostError(errno, HostAction::kRename);
    method = RenameMethod::kLookThenRename;
  }
  // FAT and network file systems take neither: the target is looked at
  // first, and the plain rename follows under the run lock, so only a
  // program outside the lock could slip a file in between.
  struct stat info;
  if (::fstatat(target.fd, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    throw RunError(kFileAlreadyExists);
  if (errno != ENOENT) RaiseHostError(errno, HostAction::kRename);
  if (::renameat(source.fd, source.name.c_str(), target.fd, target.name.c_str()) != 0) {
    if (errno == ENOENT) throw SourceMoved{};
    RaiseHostError(errno, HostAction::kRename);
  }
}

bool HostFileServices::OtherSpellingHolds(const std::string& directory, const At& at,
                                          const std::string& name, ino_t inode) {
  constexpr std::size_t kMostLetters = 4;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.empty() || letters.size() > kMostLetters || !KeptOnDisk(directory)) return false;
  std::string spelling = name;
  for (unsigned mask = 1; mask < (1u << letters.size()); ++mask) {
    spelling = name;
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      if ((mask & (1u << bit)) != 0) spelling[letters[bit]] ^= 0x20;
    }
    const std::string other =
        at.fd == AT_FDCWD ? JoinHostPath(directory, spelling) : std::string(spelling);
    struct stat info;
    if (::fstatat(at.fd, other.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino != inode)
      return true;
  }
  return false;
}

bool HostFileServices::KeepsInodes(const std::string& directory) {
  return trust_inodes_ && KeptOnDisk(directory);
}

bool HostFileServices::KeptOnDisk(const std::string& directory) {
  auto known = inodes_kept_.find(directory);
  if (known != inodes_kept_.end()) return known->second;
  // FAT, FUSE and network shares make inode numbers up as they go.
  struct statfs info;
  const bool kept = ::statfs(directory.c_str(), &info) == 0 &&
                    IsHostKindFileSystem(static_cast<long>(info.f_type));
  inodes_kept_.emplace(directory, kept);
  return kept;
}

std::optional<FileIdentity> HostFileServices::IdentityOf(const Text& path) try {
  Located located = LocatePath(path, false);
  if (!located.exists || located.name.empty() || !S_ISREG(located.info.st_mode))
    return std::nullopt;
  return IdentityFrom(located.info, KeepsInodes(located.directory));
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

std::optional<FileIdentity> HostFileServices::Identify(const Text& path) {
  names_.NewLook();
  return IdentityOf(path);
}

std::vector<std::optional<FileIdentity>> HostFileServices::IdentifyIn(
    const Text& directory, const std::vector<Text>& names, bool look_now) {
  names_.NewLook();
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(names.size());
  Text path = directory + "\\";
  const std::size_t stem = path.size();
  const std::string* inodes_checked_for = nullptr;
  bool inodes_kept = false;
  for (const Text& name : names) {
    path.resize(stem);
    path += name;
    Spelled spelled;
    if (!SpellPlain(path, spelled) || names_.Descriptor(*spelled.directory) < 0) {
      identities.push_back(IdentityOf(path));
      continue;
    }
    try {
      std::optional<FoundName> found;
      for (int look = 1;; ++look) {
        found = names_.Find(*spelled.directory, std::string(spelled.name));
        if (!found || !found->remembered || !look_now) break;
        const At at = AtOf(*spelled.directory, found->host_name);
        if (::fstatat(at.fd, at.name.c_str(), &found->info, 0) == 0) break;
        if (errno != ENOENT) RaiseHostError(errno, HostAction::kLookup);
        found.reset();
        // Gone from the name it was listed under: another program may have
        // given it another spelling meanwhile.
        if (look >= kMostLooks) break;
        names_.NewLook();
      }
      if (!found || !S_ISREG(found->info.st_mode)) {
        identities.emplace_back();
        continue;
      }
      if (inodes_checked_for != spelled.directory) {
        inodes_kept = KeepsInodes(*spelled.directory);
        inodes_checked_for = spelled.directory;
      }
      identities.push_back(IdentityFrom(found->info, inodes_kept));
    } catch (RunError& error) {
      AttachPath(error, path);
      throw;
    }
  }
  return identities;
}

void HostFileServices::SyncChanges(const Text& directory) try {
  names_.NewLook();
  Completed completed = Complete(ParseDosPath(directory), false);
  completed.trailing_separator = true;
  const Located located = Locate(completed, true);
  if (!located.exists || !S_ISDIR(located.info.st_mode)) throw RunError(kPathNotFound);
  names_.CheckPath(located.HostPath(), located.info);
  SyncDirectory(located.HostPath());
} catch (RunError& error) {
  AttachPath(error, directory);
  throw;
}

void HostFileServices::LockDirectory(const Text& directory) try {
  names_.NewLook();
  Completed completed = Complete(ParseDosPath(directory), false);
  completed.trailing_separator = true;
  const Located located = Locate(completed, true);
  if (!located.exists || !S_ISDIR(located.info.st_mode)) throw RunError(kPathNotFound);
  locks_.Acquire(located.HostPath());
} catch (RunError& error) {
  AttachPath(error, directory);
  throw;
}

std::optional<DirectoryPlace> HostFileServices::PlaceOf(const Text& directory) {
  names_.NewLook();
  try {
    Completed completed = Complete(ParseDosPath(directory), false);
    completed.trailing_separator = true;
    const Located located = Locate(completed, true);
    if (!located.exists || !S_ISDIR(located.info.st_mode)) return std::nullopt;
    return DirectoryPlace{static_cast<std::uint64_t>(located.info.st_dev),
                          static_cast<std::uint64_t>(located.info.st_ino)};
  } catch (const RunError&) {
    return std::nullopt;
  }
}

void HostFileServices::ChangeDirectory(const Text& path) try {
  names_.NewLook();
  DosPath parsed = ParseDosPath(path);
  Completed completed = Complete(parsed, false);
  completed.trailing_separator = true;  // every name must be a directory
  Located located = Locate(completed, true);
  const std::string directory = located.HostPath();
  if (::access(directory.c_str(), X_OK) != 0) RaiseHostError(errno, HostAction::kChangeDirectory);
  // The directory now current is the one its path names: a descriptor held
  // for a directory since moved away is let go.
  names_.CheckPath(directory, located.info);
  DriveOf(completed.drive).current = located.names;
  if (completed.drive == current_drive_) plain_names_in_working_directory_ = false;
  ++completion_;
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

bool HostFileServices::Exists(const Text& path) try {
  names_.NewLook();
  Located located = LocatePath(path, false);
  return located.exists && !located.name.empty() && S_ISREG(located.info.st_mode);
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

// A name without wildcards is looked up, not searched for: reading the
// whole directory for every line of a script grows with its size.
std::vector<Text> HostFileServices::FindPlainName(const std::string& directory,
                                                  const Text& name_pattern) {
  std::vector<Text> matches;
  for (const Text& spelling : PlainMatchSpellings(name_pattern)) {
    bool ok = true;
    const std::string host_name = SjisToUtf8(spelling, &ok);
    if (!ok) continue;
    for (const FoundName& found : names_.FindAll(directory, host_name)) {
      if (!S_ISREG(found.info.st_mode)) continue;
      Text name = DosNameOf(found.host_name, &ok);
      if (!ok) continue;
      matches.push_back(std::move(name));
      found_.push_back(
          Found{JoinHostPath(directory, found.host_name), found.info, found.remembered});
    }
  }
  return matches;
}

std::vector<Text> HostFileServices::FindFiles(const Text& pattern) try {
  names_.NewLook();
  found_.clear();
  Spelled spelled;
  if (SpellPlain(pattern, spelled) && names_.Descriptor(*spelled.directory) >= 0)
    return FindPlainName(*spelled.directory, Text(spelled.name));
  DosPath parsed = ParseDosPath(pattern, true);
  std::string name_pattern = "*.*";
  if (!parsed.trailing_separator && !parsed.components.empty()) {
    name_pattern = parsed.components.back();
    parsed.components.pop_back();
  }
  std::string directory;
  if (parsed.drive == 0 && !parsed.absolute && parsed.components.empty() &&
      !parsed.trailing_separator && plain_names_in_working_directory_) {
    // A plain pattern, like a plain name, is looked for in the working directory.
    directory = working_directory_;
  } else {
    Completed completed = Complete(parsed, false);
    completed.trailing_separator = true;
    std::string as_spelled = completed.AsSpelled();
    if (name_pattern.find_first_of("*?") == std::string::npos &&
        names_.Descriptor(as_spelled) >= 0) {
      // A directory that opens as spelled is listed as it is.
      directory = std::move(as_spelled);
    } else {
      Located located = Locate(completed, true);
      directory = located.HostPath();
      names_.CheckPath(directory, located.info);
    }
  }

  if (name_pattern.find_first_of("*?") == std::string::npos)
    return FindPlainName(directory, name_pattern);
  std::vector<Text> matches;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) RaiseHostError(errno, HostAction::kLookup);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view host_name = entry->d_name;
    if (host_name == "." || host_name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      regular =
          ::stat(JoinHostPath(directory, host_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    if (!regular) continue;
    bool ok = true;
    Text name = DosNameOf(host_name, &ok);
    // A host name without a Shift-JIS form cannot be named by the program.
    if (ok && MatchesDosPattern(name_pattern, name)) matches.push_back(std::move(name));
  }
  ::closedir(dir);
  return matches;
} catch (RunError& error) {
  AttachPath(error, pattern);
  throw;
}

void HostFileServices::SetCurrentDrive(char drive) {
  drive = UpperLetter(drive);
  DriveOf(drive);
  if (drive != current_drive_) plain_names_in_working_directory_ = false;
  current_drive_ = drive;
  ++completion_;
}

Text HostFileServices::CurrentDirectory(char drive) {
  Text text;
  for (const std::string& name : DriveOf(drive).current) {
    text += '\\';
    text += AsciiUpperSjis(ShownDosName(name));
  }
  return text.empty() ? Text("\\") : text;
}

std::string HostFileServices::HostPath(const Text& path) {
  names_.NewLook();
  return LocatePath(path, false).HostPath();
}

HostFileServices::HostEntry HostFileServices::Inspect(const Text& path) try {
  names_.NewLook();
  Located located = LocatePath(path, false);
  RefreshRemembered(located);
  HostEntry entry;
  entry.host_path = located.HostPath();
  entry.exists = located.exists;
  struct stat link_info;
  entry.name_taken = located.exists || ::lstat(entry.host_path.c_str(), &link_info) == 0;
  entry.ordinary_file = located.exists && S_ISREG(located.info.st_mode);
  entry.directory = located.exists && S_ISDIR(located.info.st_mode);
  entry.read_only = located.exists && IsReadOnly(located.info);
  entry.writable =
      located.exists && !entry.read_only && ::access(entry.host_path.c_str(), W_OK) == 0;
  const std::string parent = located.name.empty() ? entry.host_path : located.directory;
  struct stat parent_info;
  entry.parent_exists = ::stat(parent.c_str(), &parent_info) == 0 && S_ISDIR(parent_info.st_mode);
  entry.parent_writable = entry.parent_exists && ::access(parent.c_str(), W_OK | X_OK) == 0;
  return entry;
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

std::string HostFileServices::DriveSettingPath(const std::string& value) const {
  return !value.empty() && value[0] == '/' ? value : JoinHostPath(working_directory_, value);
}

void HostFileServices::BeginBatch() { ++batch_depth_; }

void HostFileServices::EndBatch() {
  if (batch_depth_ == 0 || --batch_depth_ > 0) return;
  std::set<std::string> directories;
  directories.swap(pending_syncs_);
  std::optional<RunError> failure;
  for (const std::string& directory : directories) {
    try {
      SyncDirectory(directory);
    } catch (const RunError& error) {
      if (!failure) failure = error;
    }
  }
  if (failure) throw *failure;
}

}  // namespace dorozov
