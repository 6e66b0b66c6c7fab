#include "files/host_file_services.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "base/run_error.h"
#include "base/same_bytes.h"
#include "files/host_errors.h"
#include "files/place_refusals.h"
#include "host/rename_without_replacing.h"

namespace dorozov {

namespace {

// Fewer lines than this in a script's areas cost less in order than the
// threads and the areas' own services.
constexpr std::size_t kFewestLinesSideBySide = 96;

// The services of one area of a script, of their own on the same drives.
// What the run's services knew of the area's directory goes to the area's
// services and, when the area is done, back with what the area learnt.
class HostAreaServices final : public AreaServices {
 public:
  HostAreaServices(HostFileSettings settings, HostFileServices& run, Text directory)
      : services_(std::move(settings)), run_(run), directory_(std::move(directory)) {
    services_.TakeListingFrom(run_, directory_);
  }
  // A listing that cannot be handed back is read again by the run.
  ~HostAreaServices() override {
    try {
      run_.TakeListingFrom(services_, directory_);
    } catch (...) {
    }
  }
  FileServices& files() override { return services_; }
  ShellServices& shell() override { return services_; }

 private:
  HostFileServices services_;
  HostFileServices& run_;
  Text directory_;
};

FileIdentity IdentityFrom(const EntryStat& info, bool inode_kept) {
  return FileIdentity{.size = info.size,
                      .modified_ns = info.modified_ns,
                      .inode = info.inode,
                      .inode_kept = inode_kept};
}

}  // namespace

HostFileServices::HostFileServices(HostFileSettings settings)
    : settings_(std::move(settings)),
      drives_(settings_, epoch_),
      locator_(drives_),
      opener_(drives_, locator_, files_),
      finder_(drives_, locator_) {}

HostFileServices::~HostFileServices() {
  try {
    CloseAll();
  } catch (const RunError&) {
  }
  for (const auto& volume : drives_.volumes()) volume->syncs().SyncPendingQuietly();
}

void HostFileServices::Open(int number, const Text& path, OpenMode mode) try {
  const LookEpoch::Guard look(epoch_);
  finder_.Forget();
  const std::size_t slot = files_.Free(number);
  for (int round = 1;; ++round) {
    if (mode == OpenMode::kInput && opener_.OpenInputAsSpelled(slot, path)) return;
    Located located = locator_.LocatePath(path, true);
    if (!located.exists && mode == OpenMode::kInput) throw RunError(kFileNotFound);
    try {
      opener_.OpenLocated(slot, located, mode, path);
      return;
    } catch (const RunError& error) {
      if (!MovedMeanwhile(error, located, mode, round)) throw;
    }
  }
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

bool HostFileServices::OpenIfPresent(int number, const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  finder_.Forget();
  const std::size_t slot = files_.Free(number);
  for (int round = 1;; ++round) {
    if (opener_.OpenInputAsSpelled(slot, path)) return true;
    // Not strict: a directory that is missing means the file is missing.
    Located located = locator_.LocatePath(path, false);
    if (!located.exists) return false;
    try {
      opener_.OpenLocated(slot, located, OpenMode::kInput, path);
      return true;
    } catch (const RunError& error) {
      if (!MovedMeanwhile(error, located, OpenMode::kInput, round)) throw;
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
  epoch_.Renew();
  return true;
}

void HostFileServices::CheckNewFilePlace(const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  const Located located = locator_.LocatePath(path, false);
  if (located.name.empty()) throw RunError(kPathFileAccessError, path + " is a directory");
  const PathLocator::At at = PathLocator::AtOf(*located.volume, located.directory, located.name);
  EntryStat standing;
  if (const int error = located.volume->env().Stat(at.dir, at.name, Env::kNoFollowLink, standing);
      error != 0) {
    // Nothing there, or no directory to hold it: the open tells the latter.
    if (error == ENOENT || error == ENOTDIR) return;
    RaiseHostError(error, HostAction::kLookup);
  }
  if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

void HostFileServices::Close(int number) {
  if (!files_.IsOpen(number)) return;
  OpenFileTable::Entry entry = files_.Take(number);
  if (!entry.written_name.empty())
    entry.volume->listings().NoteWritten(entry.written_directory, entry.written_name);
  entry.file->Close();
  // A new file's name is durable only once its directory is synced.
  if (!entry.created_in.empty()) entry.volume->syncs().Sync(entry.created_in);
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

std::size_t HostFileServices::Read(int number, char* data, std::size_t size) {
  return files_.Open(number).Read(data, size);
}

std::string_view HostFileServices::ReadAhead(int number) { return files_.Open(number).ReadAhead(); }

void HostFileServices::Consume(int number, std::size_t count) {
  files_.Open(number).Consume(count);
}

void HostFileServices::Write(int number, std::string_view bytes) {
  files_.Open(number).Write(bytes);
}

void HostFileServices::Seek(int number, std::uint64_t position) {
  files_.Open(number).Seek(position);
}

std::uint64_t HostFileServices::Length(int number) { return files_.Open(number).Length(); }

void HostFileServices::Delete(const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  std::optional<Located> found = finder_.TakeFound(path);
  Located located = found ? std::move(*found) : locator_.LocatePath(path, true);
  for (int round = 1;; ++round) {
    Volume& volume = *located.volume;
    if (located.exists && !located.name.empty()) volume.listings().NoteChanging(located.directory);
    const bool listed = located.exists;
    locator_.RefreshRemembered(located);
    if (!located.exists) {
      // Gone from the name the listing remembered it under: another program
      // may have given it another spelling meanwhile.
      if (!listed || round >= kMostLooks) throw RunError(kFileNotFound);
      epoch_.Renew();
      located = locator_.LocatePath(path, true);
      continue;
    }
    if (located.name.empty() || !located.info.ordinary_file()) throw RunError(kPathFileAccessError);
    const PathLocator::At at = PathLocator::AtOf(volume, located.directory, located.name);
    if (files_.Holding(&volume, located.info)) throw RunError(kFileAlreadyOpen);
    if (located.info.read_only()) throw RunError(kPathFileAccessError);
    const int error = volume.env().Unlink(at.dir, at.name);
    if (error == 0) break;
    // Gone from the name it was found under: another program may have
    // given it another spelling of the name meanwhile.
    if (error != ENOENT || round >= kMostLooks) RaiseHostError(error, HostAction::kDelete);
    epoch_.Renew();
    located = locator_.LocatePath(path, true);
  }
  Volume& volume = *located.volume;
  volume.listings().NoteRemoved(located.directory, located.name);
  // A scratch file's name was never synced; its removal needs no sync either.
  if (!files_.TakeScratch(&volume, located.directory, located.name))
    volume.syncs().Sync(located.directory);
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

void HostFileServices::Rename(const Text& from, const Text& to) {
  for (int round = 1;; ++round) {
    try {
      RenameOnce(from, to);
      return;
    } catch (const SourceMoved&) {
      // Another program gave the file another spelling of its name between
      // the look and the rename: it is looked for again, in a new look.
      if (round >= kMostLooks) throw RunError(kFileNotFound);
      epoch_.Renew();
    }
  }
}

bool HostFileServices::SpellTarget(const Text& from, const PathLocator::Spelled& from_spelled,
                                   const Text& to, PathLocator::Spelled& to_spelled) {
  // A new name written after the old name's own directory part is spelled
  // in the old name's directory without looking at the part again.
  const std::size_t prefix = from.size() - from_spelled.name.size();
  if (to.size() > prefix && to.compare(0, prefix, from, 0, prefix) == 0 &&
      PathLocator::SpellBeside(from_spelled, std::string_view(to).substr(prefix), to_spelled))
    return true;
  return locator_.SpellPlain(to, to_spelled);
}

void HostFileServices::RenameOnce(const Text& from, const Text& to) {
  const LookEpoch::Guard look(epoch_);
  finder_.Forget();
  PathLocator::Spelled from_spelled;
  PathLocator::Spelled to_spelled;
  // Kept from one rename to the next, so that their strings keep their room.
  Located& source = rename_source_;
  Located& target = rename_target_;
  bool source_found = false;
  if (locator_.SpellPlain(from, from_spelled) && SpellTarget(from, from_spelled, to, to_spelled)) {
    if (from_spelled.drive != to_spelled.drive) throw RunError(kRenameAcrossDisks);
    source_found = locator_.LocateSpelledInto(from_spelled, source);
  }
  if (!source_found) {
    DosPath from_path = ParseDosPath(from);
    DosPath to_path = ParseDosPath(to);
    const char current = drives_.current_drive();
    char from_drive = from_path.drive != 0 ? from_path.drive : current;
    char to_drive = to_path.drive != 0 ? to_path.drive : current;
    if (from_drive != to_drive) throw RunError(kRenameAcrossDisks);
    source = locator_.Locate(drives_.Complete(from_path), true);
  }
  // An answer of a batch's one look that refuses the rename is looked at
  // again before it is given: another program may have changed the
  // directory since that look.
  if (!source.exists) {
    if (epoch_.one_look()) throw SourceMoved{};
    throw RunError(kFileNotFound);
  }
  if (source.name.empty() || !source.info.ordinary_file()) throw RunError(kIllegalFunctionCall);
  Volume& volume = *source.volume;
  if (files_.Holding(&volume, source.info)) throw RunError(kFileAlreadyOpen);
  if (to_spelled.directory != nullptr && to_spelled.volume == &volume &&
      SameBytes(*to_spelled.directory, source.directory)) {
    locator_.LocateBesideInto(source, to_spelled.drive, to_spelled.name, target);
  } else {
    const DriveMap::Completed to_completed = drives_.Complete(ParseDosPath(to));
    if (!to_completed.names.empty() && !to_completed.trailing_separator &&
        to_completed.volume == &volume && to_completed.DirectoryAsSpelled() == source.directory) {
      locator_.LocateBesideInto(source, to_completed.drive, to_completed.names.back(), target);
    } else {
      target = locator_.Locate(to_completed, true);
    }
  }
  if (target.exists) {
    if (epoch_.one_look()) throw SourceMoved{};
    throw RunError(kFileAlreadyExists);
  }
  if (target.volume != &volume) throw RunError(kRenameAcrossDisks);

  DirectoryListings& listings = volume.listings();
  const bool one_directory = SameBytes(target.directory, source.directory);
  listings.NoteChanging(source.directory);
  if (!one_directory) listings.NoteChanging(target.directory);
  const PathLocator::At source_at = PathLocator::AtOf(volume, source.directory, source.name);
  // Within one directory whose handle is held, the target is reached through
  // the same handle, as AtOf would find it again.
  const PathLocator::At target_at = one_directory && source_at.dir != Env::kByPath
                                        ? PathLocator::At{source_at.dir, target.name}
                                        : PathLocator::AtOf(volume, target.directory, target.name);
  RenameMethod& method = volume.RenameMethodOf(source.directory);
  const int renamed = RenameWithoutReplacing(volume.env(), method, source_at.dir, source_at.name,
                                             target_at.dir, target_at.name);
  if (renamed == kSourceMoved) throw SourceMoved{};
  if (renamed != 0) RaiseHostError(renamed, HostAction::kRename);
  // While a batch's one look holds on a file system whose directory times
  // tell every change, the rename's own refusal of a taken name is the
  // check; otherwise the rename also looks for a spelling another program
  // made since the look.
  if (!(epoch_.one_look() && listings.DatesChangesApart(target.directory)) &&
      OtherSpellingHolds(volume, target.directory, target_at, target.name, source.info.inode)) {
    // Another program put a file under a spelling DOS takes for the same
    // name since the look: two files would share one name. The rename is
    // taken back, by the same method, never replacing a file; a file moved
    // on by the other program meanwhile leaves nothing to take back.
    const int taken_back = RenameWithoutReplacing(volume.env(), method, target_at.dir,
                                                  target_at.name, source_at.dir, source_at.name);
    if (taken_back != 0 && taken_back != kSourceMoved)
      RaiseHostError(taken_back, HostAction::kRename);
    throw RunError(kFileAlreadyExists);
  }
  listings.NoteRenamed(source.directory, source.name, target.directory, target.name);
  volume.syncs().Sync(source.directory);
  if (!one_directory) volume.syncs().Sync(target.directory);
}

bool HostFileServices::OtherSpellingHolds(Volume& volume, const std::string& directory,
                                          const PathLocator::At& at, const std::string& name,
                                          std::uint64_t inode) {
  constexpr std::size_t kMostLetters = 4;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.empty() || letters.size() > kMostLetters || !volume.TraitsOf(directory).host_kind)
    return false;
  std::string spelling = name;
  for (unsigned mask = 1; mask < (1u << letters.size()); ++mask) {
    spelling = name;
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      if ((mask & (1u << bit)) != 0) spelling[letters[bit]] ^= 0x20;
    }
    const std::string other =
        at.dir == Env::kByPath ? JoinHostPath(directory, spelling) : std::string(spelling);
    EntryStat info;
    if (volume.env().Stat(at.dir, other, Env::kNoFollowLink, info) == 0 && info.inode != inode)
      return true;
  }
  return false;
}

std::optional<FileIdentity> HostFileServices::IdentityOf(const Text& path) try {
  Located located = locator_.LocatePath(path, false);
  if (!located.exists || located.name.empty() || !located.info.ordinary_file()) return std::nullopt;
  return IdentityFrom(located.info, located.volume->KeepsInodes(located.directory));
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

std::optional<FileIdentity> HostFileServices::Identify(const Text& path) {
  const LookEpoch::Guard look(epoch_);
  return IdentityOf(path);
}

std::vector<std::optional<FileIdentity>> HostFileServices::IdentifyIn(
    const Text& directory, const std::vector<Text>& names) {
  return IdentifyEach(directory, names, true);
}

std::vector<std::optional<FileIdentity>> HostFileServices::IdentifyAsSeenIn(
    const Text& directory, const std::vector<Text>& names) {
  return IdentifyEach(directory, names, false);
}

std::vector<std::optional<FileIdentity>> HostFileServices::IdentifyEach(
    const Text& directory, const std::vector<Text>& names, bool look_now) {
  const LookEpoch::Guard look(epoch_);
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(names.size());
  Text path = directory + "\\";
  const std::size_t stem = path.size();
  // The DOS path of `name`, put together only where it is needed: a name
  // found beside the one before it is looked up by itself.
  const auto path_of = [&path, stem](const Text& name) -> const Text& {
    path.resize(stem);
    path += name;
    return path;
  };
  const std::string* inodes_checked_for = nullptr;
  bool inodes_kept = false;
  // The directory as the first plain name spelled it, once its handle opened.
  PathLocator::Spelled beside;
  std::string last_part;
  for (const Text& name : names) {
    PathLocator::Spelled spelled;
    if (!PathLocator::SpellBeside(beside, name, spelled)) {
      if (!locator_.SpellPlain(path_of(name), spelled) ||
          spelled.volume->listings().Descriptor(*spelled.directory) < 0) {
        identities.push_back(IdentityOf(path));
        continue;
      }
      beside = spelled;
    }
    // The spelled name is `name` itself, or its last part where `name` has a
    // directory part of its own.
    const std::string& host_name =
        spelled.name.size() == name.size() ? name : last_part.assign(spelled.name);
    Volume& volume = *spelled.volume;
    try {
      std::optional<FoundName> found;
      for (int round = 1;; ++round) {
        found = volume.listings().Find(*spelled.directory, host_name);
        if (!found || !found->remembered || !look_now) break;
        const PathLocator::At at = PathLocator::AtOf(volume, *spelled.directory, found->host_name);
        const int error = volume.env().Stat(at.dir, at.name, 0, found->info);
        if (error == 0) break;
        if (error != ENOENT) RaiseHostError(error, HostAction::kLookup);
        found.reset();
        // Gone from the name it was listed under: another program may have
        // given it another spelling meanwhile.
        if (round >= kMostLooks) break;
        epoch_.Renew();
      }
      if (!found || !found->info.ordinary_file()) {
        identities.emplace_back();
        continue;
      }
      if (inodes_checked_for != spelled.directory) {
        inodes_kept = volume.KeepsInodes(*spelled.directory);
        inodes_checked_for = spelled.directory;
      }
      identities.push_back(IdentityFrom(found->info, inodes_kept));
    } catch (RunError& error) {
      AttachPath(error, path_of(name));
      throw;
    }
  }
  return identities;
}

HostFileServices::Located HostFileServices::LocateDirectory(const Text& directory) {
  DriveMap::Completed completed = drives_.Complete(ParseDosPath(directory), false);
  completed.trailing_separator = true;  // every name must be a directory
  return locator_.Locate(completed, true);
}

void HostFileServices::SyncChanges(const Text& directory) try {
  const LookEpoch::Guard look(epoch_);
  const Located located = LocateDirectory(directory);
  if (!located.exists || !located.info.directory()) throw RunError(kPathNotFound);
  located.volume->listings().CheckPath(located.HostPath(), located.info);
  located.volume->syncs().Sync(located.HostPath());
} catch (RunError& error) {
  AttachPath(error, directory);
  throw;
}

void HostFileServices::LockDirectory(const Text& directory) try {
  const LookEpoch::Guard look(epoch_);
  const Located located = LocateDirectory(directory);
  if (!located.exists || !located.info.directory()) throw RunError(kPathNotFound);
  located.volume->locks().Acquire(located.HostPath());
} catch (RunError& error) {
  AttachPath(error, directory);
  throw;
}

std::optional<DirectoryPlace> HostFileServices::PlaceOf(const Text& directory) {
  const LookEpoch::Guard look(epoch_);
  try {
    const Located located = LocateDirectory(directory);
    if (!located.exists || !located.info.directory()) return std::nullopt;
    return DirectoryPlace{located.info.device, located.info.inode};
  } catch (const RunError&) {
    return std::nullopt;
  }
}

void HostFileServices::ChangeDirectory(const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  Located located = LocateDirectory(path);
  const std::string directory = located.HostPath();
  Volume& volume = *located.volume;
  if (const int error = volume.env().Access(Env::kByPath, directory, Env::kMaySearch); error != 0)
    RaiseHostError(error, HostAction::kChangeDirectory);
  // The directory now current is the one its path names: a handle held for
  // a directory since moved away is let go.
  volume.listings().CheckPath(directory, located.info);
  drives_.SetCurrentDirectory(located.drive, located.names);
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

bool HostFileServices::Exists(const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  Located located = locator_.LocatePath(path, false);
  return located.exists && !located.name.empty() && located.info.ordinary_file();
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

std::vector<Text> HostFileServices::FindFiles(const Text& pattern) try {
  const LookEpoch::Guard look(epoch_);
  return finder_.Find(pattern);
} catch (RunError& error) {
  AttachPath(error, pattern);
  throw;
}

void HostFileServices::SetCurrentDrive(char drive) { drives_.SetCurrentDrive(drive); }

std::string HostFileServices::HostPath(const Text& path) {
  const LookEpoch::Guard look(epoch_);
  return locator_.LocatePath(path, false).HostPath();
}

HostFileServices::HostEntry HostFileServices::Inspect(const Text& path) try {
  const LookEpoch::Guard look(epoch_);
  Located located = locator_.LocatePath(path, false);
  locator_.RefreshRemembered(located);
  Env& env = located.volume->env();
  HostEntry entry;
  entry.host_path = located.HostPath();
  entry.exists = located.exists;
  EntryStat link_info;
  entry.name_taken =
      located.exists || env.Stat(Env::kByPath, entry.host_path, Env::kNoFollowLink, link_info) == 0;
  entry.ordinary_file = located.exists && located.info.ordinary_file();
  entry.directory = located.exists && located.info.directory();
  entry.read_only = located.exists && located.info.read_only();
  entry.writable = located.exists && !entry.read_only &&
                   env.Access(Env::kByPath, entry.host_path, Env::kMayWrite) == 0;
  const std::string parent = located.name.empty() ? entry.host_path : located.directory;
  EntryStat parent_info;
  entry.parent_exists =
      env.Stat(Env::kByPath, parent, 0, parent_info) == 0 && parent_info.directory();
  entry.parent_writable = entry.parent_exists &&
                          env.Access(Env::kByPath, parent, Env::kMayWrite | Env::kMaySearch) == 0;
  return entry;
} catch (RunError& error) {
  AttachPath(error, path);
  throw;
}

AreaRun HostFileServices::ServicesForAreas(const std::vector<Text>& directories,
                                           std::size_t lines) try {
  const AreaOrder order = settings_.area_order.value_or(AreaOrder::kSideBySide);
  if (order == AreaOrder::kInOrder || directories.size() < 2) return {};
  if (!settings_.area_order && lines < kFewestLinesSideBySide) return {};
  // Threads only where the host calls are the process's own system calls
  // (the Envs of tests and of disk images keep state of their own), and on
  // file systems of the host's own kind: FUSE serves its calls one at a
  // time, and a network share may order them otherwise.
  const bool threads_safe_here = !settings_.host_env;
  const LookEpoch::Guard look(epoch_);
  std::vector<Located> located;
  for (const Text& directory : directories) {
    Located one = LocateDirectory(directory);
    if (!one.exists || !one.info.directory()) return {};
    // One area's directory must not hold another's, whose name its lines
    // could reach.
    const std::string path = one.HostPath();
    for (const Located& other : located) {
      if (other.info.device == one.info.device && other.info.inode == one.info.inode) return {};
      const std::string other_path = other.HostPath();
      const std::string& shorter = path.size() < other_path.size() ? path : other_path;
      const std::string& longer = path.size() < other_path.size() ? other_path : path;
      if (longer.starts_with(shorter) && (shorter.ends_with('/') || longer[shorter.size()] == '/'))
        return {};
    }
    if (!settings_.area_order && (!threads_safe_here || one.volume != &drives_.host_volume() ||
                                  !one.volume->TraitsOf(one.HostPath()).host_kind)) {
      return {};
    }
    located.push_back(std::move(one));
  }
  HostFileSettings settings = settings_;
  settings.area_order = AreaOrder::kInOrder;
  settings.current_drive = drives_.current_drive();
  AreaRun run;
  run.order = order;
  finder_.Forget();
  for (const Text& directory : directories)
    run.areas.push_back(std::make_unique<HostAreaServices>(settings, *this, directory));
  return run;
} catch (const RunError&) {
  return {};
}

void HostFileServices::TakeListingFrom(HostFileServices& other, const Text& directory) try {
  const LookEpoch::Guard look(epoch_);
  const LookEpoch::Guard other_look(other.epoch_);
  const Located from = other.LocateDirectory(directory);
  const Located to = LocateDirectory(directory);
  if (!from.exists || !to.exists || from.info.device != to.info.device ||
      from.info.inode != to.info.inode || from.HostPath() != to.HostPath()) {
    return;
  }
  DirectoryListings::Move(from.volume->listings(), to.volume->listings(), to.HostPath());
} catch (const RunError&) {
}

void HostFileServices::BeginBatch() {
  epoch_.BeginBatch();
  for (const auto& volume : drives_.volumes()) volume->syncs().Begin();
}

void HostFileServices::EndBatch() {
  epoch_.EndBatch();
  std::optional<RunError> failure;
  for (const auto& volume : drives_.volumes()) {
    try {
      volume->syncs().End();
    } catch (const RunError& error) {
      if (!failure) failure = error;
    }
  }
  if (failure) throw *failure;
}

}  // namespace dorozov
