#include "files/file_opener.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "base/run_error.h"
#include "files/host_errors.h"
#include "files/place_refusals.h"
#include "host/file_handle.h"

namespace dorozov {

namespace {

bool Writes(OpenMode mode) { return mode != OpenMode::kInput && mode != OpenMode::kRecordRead; }

bool IsRecordMode(OpenMode mode) {
  return mode == OpenMode::kRecordReadWrite || mode == OpenMode::kRecordWrite ||
         mode == OpenMode::kRecordRead;
}

}  // namespace

bool FileOpener::OpenInputAsSpelled(std::size_t slot, const Text& path) {
  // The directory as the memo of spelled directories holds it, or as the
  // completion of the path spells it.
  const std::string* directory = nullptr;
  std::string completed_directory;
  std::string name;
  Volume* volume = nullptr;
  PathLocator::Spelled spelled;
  if (locator_.SpellPlain(path, spelled)) {
    directory = spelled.directory;
    name = spelled.name;
    volume = spelled.volume;
  } else {
    const DriveMap::Completed completed = drives_.Complete(ParseDosPath(path));
    if (completed.names.empty() || completed.trailing_separator) return false;
    completed_directory = completed.DirectoryAsSpelled();
    directory = &completed_directory;
    name = completed.names.back();
    volume = completed.volume;
  }
  return OpenInputIn(slot, path, *volume, *directory, name);
}

bool FileOpener::OpenInputIn(std::size_t slot, const Text& path, Volume& volume,
                             const std::string& directory, const std::string& name) {
  Env& env = volume.env();
  const PathLocator::At at = PathLocator::AtOf(volume, directory, name);
  // Not blocking, so that a FIFO or a device under the name is refused below
  // instead of waited for.
  Env::File file = FileHandle::kNone;
  if (env.Open(at.dir, at.name, Env::kRead | Env::kNonBlocking, file) != 0) return false;
  FileHandle opened(env, file);
  EntryStat info;
  if (const int error = env.StatFile(file, info); error != 0)
    RaiseHostError(error, HostAction::kOpen);
  volume.listings().NoteLooked(directory, name, info);
  if (std::optional<RunError> refusal = SpecialFileRefusal(path, info)) throw *refusal;
  if (!info.ordinary_file()) throw RunError(kPathFileAccessError);
  if (files_.Holding(&volume, info)) throw RunError(kFileAlreadyOpen);
  files_.Put(slot, &volume,
             std::make_unique<OpenFile>(env, opened.release(), OpenMode::kInput, info, true));
  return true;
}

void FileOpener::OpenLocated(std::size_t slot, const PathLocator::Located& located, OpenMode mode,
                             const Text& path) {
  Volume& volume = *located.volume;
  Env& env = volume.env();
  DirectoryListings& listings = volume.listings();
  // A record file is replaced by a new regular file at the end of a run, so
  // a link in its place would be cut off from the file it points to: it is
  // refused before anything, the lock included, changes.
  if (IsRecordMode(mode) && !located.name.empty()) {
    const PathLocator::At at = PathLocator::AtOf(volume, located.directory, located.name);
    EntryStat link_info;
    if (env.Stat(at.dir, at.name, Env::kNoFollowLink, link_info) == 0 &&
        link_info.kind == EntryKind::kLink)
      throw SymbolicLinkRefusal(located.name);
  }
  if (IsLineOutput(mode)) {
    OpenNewFile(slot, located, mode, path);
    return;
  }
  if (located.exists) {
    if (std::optional<RunError> refusal = SpecialFileRefusal(path, located.info)) throw *refusal;
    if (!located.info.ordinary_file()) throw RunError(kPathFileAccessError);
    if (files_.Holding(&volume, located.info)) throw RunError(kFileAlreadyOpen);
    if (Writes(mode) && located.info.read_only()) throw RunError(kPathFileAccessError);
  }
  if (IsRecordMode(mode)) volume.locks().Acquire(located.directory);

  unsigned flags = 0;
  switch (mode) {
    case OpenMode::kInput:
      // Not blocking, so that a named pipe put in place meanwhile is refused
      // below instead of waited for.
      flags = Env::kRead | Env::kNonBlocking;
      break;
    case OpenMode::kRecordWrite:
      flags = Env::kWrite | Env::kCreate;
      break;
    case OpenMode::kRecordReadWrite:
      flags = Env::kRead | Env::kWrite | Env::kCreate;
      break;
    case OpenMode::kRecordRead:
      flags = Env::kRead | Env::kCreate;
      break;
    case OpenMode::kOutput:
    case OpenMode::kScratchOutput:
      throw RunError(kInternalError, "Line output opened as an existing file");
  }
  // A link put in place after the look above is refused by the open itself.
  if (IsRecordMode(mode)) flags |= Env::kNoFollow;
  // A file created or written goes to the directory its path names now.
  if (!located.name.empty() && (!located.exists || Writes(mode)))
    listings.NoteChanging(located.directory);
  const PathLocator::At at = located.name.empty()
                                 ? PathLocator::At{Env::kByPath, located.HostPath()}
                                 : PathLocator::AtOf(volume, located.directory, located.name);
  Env::File file = FileHandle::kNone;
  if (const int error = env.Open(at.dir, at.name, flags, file); error != 0) {
    if (error == ELOOP && IsRecordMode(mode)) throw SymbolicLinkRefusal(located.name);
    RaiseHostError(error, located.exists ? HostAction::kOpen : HostAction::kCreate);
  }
  FileHandle opened(env, file);
  EntryStat info;
  if (const int error = env.StatFile(file, info); error != 0)
    RaiseHostError(error, HostAction::kOpen);
  // Checked again on the open file, in case the name changed hands meanwhile;
  // nothing has been changed yet.
  if (std::optional<RunError> refusal = SpecialFileRefusal(path, info)) throw *refusal;
  if (!info.ordinary_file()) throw RunError(kPathFileAccessError);
  if (files_.Holding(&volume, info)) throw RunError(kFileAlreadyOpen);
  if (Writes(mode) && info.read_only()) throw RunError(kPathFileAccessError);
  const bool nonblocking = mode == OpenMode::kInput;
  OpenFileTable::Entry entry;
  entry.volume = &volume;
  if (!located.exists) {
    listings.NoteAdded(located.directory, located.name, info);
    entry.created_in = located.directory;
  }
  if (Writes(mode) && !located.name.empty()) {
    entry.written_directory = located.directory;
    entry.written_name = located.name;
  }
  entry.file = std::make_unique<OpenFile>(env, opened.release(), mode, info, nonblocking);
  files_.Put(slot, std::move(entry));
}

void FileOpener::OpenNewFile(std::size_t slot, const PathLocator::Located& located, OpenMode mode,
                             const Text& path) {
  if (located.name.empty()) throw RunError(kPathFileAccessError, path + " is a directory");
  Volume& volume = *located.volume;
  Env& env = volume.env();
  DirectoryListings& listings = volume.listings();
  const PathLocator::At at = PathLocator::AtOf(volume, located.directory, located.name);
  // What stands under the name itself, a link not followed.
  EntryStat standing;
  if (const int error = env.Stat(at.dir, at.name, Env::kNoFollowLink, standing); error == 0) {
    if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
    if (files_.Holding(&volume, standing)) throw RunError(kFileAlreadyOpen);
    if (standing.read_only()) throw RunError(kPathFileAccessError);
    // A stale file of one name: removed, so that the new one is created
    // below and nothing existing is written.
    listings.NoteChanging(located.directory);
    if (const int removal = env.Unlink(at.dir, at.name); removal != 0 && removal != ENOENT)
      RaiseHostError(removal, HostAction::kDelete);
    listings.NoteRemoved(located.directory, located.name);
  } else if (error != ENOENT) {
    RaiseHostError(error, HostAction::kCreate);
  }
  listings.NoteChanging(located.directory);
  // Created anew: whatever was put under the name since the look above is
  // left alone and refused.
  Env::File file = FileHandle::kNone;
  if (const int error = env.Open(
          at.dir, at.name, Env::kWrite | Env::kCreate | Env::kExclusive | Env::kNoFollow, file);
      error != 0) {
    if (error == EEXIST) {
      if (env.Stat(at.dir, at.name, Env::kNoFollowLink, standing) == 0) {
        if (std::optional<RunError> refusal = NewFilePlaceRefusal(path, standing)) throw *refusal;
      }
      throw RunError(kFileAlreadyExists);
    }
    RaiseHostError(error, HostAction::kCreate);
  }
  FileHandle opened(env, file);
  EntryStat info;
  if (const int error = env.StatFile(file, info); error != 0)
    RaiseHostError(error, HostAction::kOpen);
  listings.NoteAdded(located.directory, located.name, info);
  OpenFileTable::Entry entry;
  entry.volume = &volume;
  if (mode == OpenMode::kScratchOutput) {
    files_.NoteScratch(&volume, JoinHostPath(located.directory, located.name));
  } else {
    entry.created_in = located.directory;
  }
  entry.written_directory = located.directory;
  entry.written_name = located.name;
  entry.file = std::make_unique<OpenFile>(env, opened.release(), mode, info);
  files_.Put(slot, std::move(entry));
}

}  // namespace dorozov
