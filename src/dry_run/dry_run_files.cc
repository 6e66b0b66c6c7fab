/*
 * Lays a table of names over the store, so that a run can write, delete and rename while store
 * files are only read. Each path becomes a key: without a table entry it means the store's own
 * file, with one it means a store file under a new name, a scratch file or a deleted name. Open
 * chooses the services that own a file number and records them, and reads, writes and seeks follow
 * that record until the number is closed. Delete and Rename make their checks first and change the
 * table last.
 */
#include "dry_run/dry_run_files.h"

#include <cerrno>
#include <optional>

#include "base/run_error.h"
#include "files/dos_path.h"
#include "files/host_errors.h"

namespace dorozov {

namespace {

// Makes the scratch directory the working directory of drive C, which is where the "C:\S<n>.TMP"
// names of RedirectToScratch lead.
HostFileSettings ScratchSettings(const std::string& directory) {
  HostFileSettings settings;
  settings.working_directory = directory;
  settings.current_drive = 'C';
  return settings;
}

bool IsWriteMode(OpenMode mode) {
  return mode != OpenMode::kInput && mode != OpenMode::kRecordRead;
}

[[noreturn]] void Raise(int code, const Text& path) {
  RunError error(code);
  error.set_path(path);
  throw error;
}

}  // namespace

DryRunFileServices::DryRunFileServices(HostFileServices& store,
                                       const std::string& scratch_directory)
    : store_(store), scratch_(ScratchSettings(scratch_directory)) {}

// An exception that left a destructor would end the process, so a failed close is dropped here. A
// caller that needs the error calls CloseAll itself.
DryRunFileServices::~DryRunFileServices() {
  try {
    CloseAll();
  } catch (const RunError&) {
  }
}

// The key is the host path with ASCII letters in capitals, so spellings that differ only in case
// share one entry. The overlaid pointer leads into the table itself: a later change to that entry
// shows through it.
DryRunFileServices::View DryRunFileServices::ViewOf(const Text& path) {
  View view;
  try {
    view.key = AsciiUpperSjis(store_.HostPath(path));
  } catch (RunError& error) {
    AttachPath(error, path);
    throw;
  }
  auto found = overlay_.find(view.key);
  if (found != overlay_.end()) view.overlaid = &found->second;
  return view;
}

// Gives the name under which the store holds the file: the path itself when nothing is overlaid,
// the earlier name after a rename. A scratch file or a deleted name has none.
std::optional<Text> DryRunFileServices::StoreFileOf(const View& view, const Text& path) const {
  if (view.overlaid == nullptr) return path;
  if (view.overlaid->kind == Overlaid::Kind::kStore) return view.overlaid->name;
  return std::nullopt;
}

bool DryRunFileServices::ViewExists(const View& view, const Text& path) {
  if (view.overlaid != nullptr && view.overlaid->kind == Overlaid::Kind::kScratch)
    return scratch_.Exists(view.overlaid->name);
  const std::optional<Text> file = StoreFileOf(view, path);
  return file && store_.Exists(*file);
}

// Raises what a write to the name would raise in a real run. After a rename the store is asked
// about the file's earlier name, since only that one exists there.
void DryRunFileServices::CheckWritable(const View& view, const Text& path) {
  const Overlaid* overlaid = view.overlaid;
  const bool renamed_here = overlaid != nullptr && overlaid->kind == Overlaid::Kind::kStore;
  const HostFileServices::HostEntry entry = store_.Inspect(renamed_here ? overlaid->name : path);
  // A deleted name is free in the real run, whatever the store still holds.
  const bool present =
      entry.exists && (overlaid == nullptr || overlaid->kind != Overlaid::Kind::kGone);
  if (present) {
    if (!entry.ordinary_file || !entry.writable) Raise(kPathFileAccessError, path);
    return;
  }
  // With no file present the write would create one, so the directory decides: a missing one and
  // an unwritable one raise different errors.
  if (!entry.parent_exists) Raise(kPathNotFound, path);
  if (!entry.parent_writable) Raise(kPathFileAccessError, path);
}

const Text& DryRunFileServices::RedirectToScratch(const View& view, const Text& path) {
  // Comes before the table is touched, so a refused write leaves the name meaning what it did.
  CheckWritable(view, path);
  Overlaid& overlaid = overlay_[view.key];
  overlaid.kind = Overlaid::Kind::kScratch;
  // The counter goes up with each redirection, so a name that is deleted and written again gets a
  // new scratch file. Nothing is copied from a store file that the name stood for.
  overlaid.name = "C:\\S" + std::to_string(++scratch_count_) + ".TMP";
  return overlaid.name;
}

// Compares keys and not paths, so a file opened under another spelling is found too.
void DryRunFileServices::CheckNotOpen(const std::string& key) const {
  for (std::size_t number = 0; number < owners_.size(); ++number) {
    if (owners_[number] != nullptr && open_keys_[number] == key) throw RunError(kFileAlreadyOpen);
  }
}

// Makes a full path that stays right after a later ChangeDirectory. With current drive C and
// directory "\WORK", "SYS\A.DAT" becomes "C:\WORK\SYS\A.DAT".
Text DryRunFileServices::Anchored(const Text& path) {
  const DosPath parsed = ParseDosPath(path);
  const char drive = parsed.drive != 0 ? parsed.drive : store_.CurrentDrive();
  Text text{drive, ':'};
  // A name without a drive lies in the current directory of the current
  // drive; the working directory is the root of that drive unless a drive
  // setting says otherwise.
  if (!parsed.absolute) {
    const Text directory = store_.CurrentDirectory(drive);
    // The root is left out because each component brings its own backslash; adding it would double
    // the first one.
    if (directory != "\\") text += directory;
  }
  for (const std::string& name : parsed.components) text += "\\" + name;
  return text;
}

FileServices& DryRunFileServices::OwnerOf(int number) {
  if (number >= 0 && number < HostFileServices::kFileNumbers) {
    if (FileServices* owner = owners_[static_cast<std::size_t>(number)]) return *owner;
  }
  // Not open: the store's services raise what an unopened number raises.
  return store_;
}

// A name already in scratch is opened there again. Line output, and record access to a name that
// does not exist, get a new scratch file. Other opens go to the store file the name stands for, or
// raise file not found.
void DryRunFileServices::Open(int number, const Text& path, OpenMode mode) {
  if (IsOpen(number)) throw RunError(kFileAlreadyOpen);
  const View view = ViewOf(path);
  const Overlaid* overlaid = view.overlaid;
  FileServices* owner = &store_;
  Text target = path;
  if (overlaid != nullptr && overlaid->kind == Overlaid::Kind::kScratch) {
    owner = &scratch_;
    target = overlaid->name;
    if (IsWriteMode(mode)) CheckWritable(view, path);
  } else if (IsLineOutput(mode) || (mode != OpenMode::kInput && !ViewExists(view, path))) {
    owner = &scratch_;
    target = RedirectToScratch(view, path);
  } else if (const std::optional<Text> file = StoreFileOf(view, path)) {
    target = *file;
    if (mode != OpenMode::kInput) {
      // An existing store file under record access: the real run's refusals
      // for writing are raised, and the file is only read.
      if (IsWriteMode(mode)) CheckWritable(view, path);
      // Record access for writing is turned into reading here, after the checks, so the store's
      // services are not asked to open a store file for writing.
      mode = OpenMode::kRecordRead;
    }
  } else {
    Raise(kFileNotFound, path);
  }
  try {
    owner->Open(number, target, mode);
  } catch (RunError& error) {
    // The services may have been given a scratch name or an earlier name, so the error is made to
    // show the path the caller used.
    error.set_path(path);
    throw;
  }
  if (number >= 0 && number < HostFileServices::kFileNumbers) {
    // Recorded only after the open succeeded; a failed open leaves the number without an owner and
    // its key unset.
    owners_[static_cast<std::size_t>(number)] = owner;
    open_keys_[static_cast<std::size_t>(number)] = view.key;
  }
}

// Numbers out of range or not open are ignored. The record is cleared before the owner closes the
// file, so it is gone even when that close raises an error.
void DryRunFileServices::Close(int number) {
  if (number < 0 || number >= HostFileServices::kFileNumbers) return;
  FileServices* owner = owners_[static_cast<std::size_t>(number)];
  owners_[static_cast<std::size_t>(number)] = nullptr;
  open_keys_[static_cast<std::size_t>(number)].clear();
  if (owner != nullptr) owner->Close(number);
}

// Both services are closed even if the first one fails. The first error is kept and raised at the
// end, and a second one is dropped.
void DryRunFileServices::CloseAll() {
  owners_.fill(nullptr);
  for (std::string& key : open_keys_) key.clear();
  std::optional<RunError> failure;
  for (FileServices* services :
       {static_cast<FileServices*>(&store_), static_cast<FileServices*>(&scratch_)}) {
    try {
      services->CloseAll();
    } catch (const RunError& error) {
      if (!failure) failure = error;
    }
  }
  if (failure) throw *failure;
}

bool DryRunFileServices::IsOpen(int number) const {
  return store_.IsOpen(number) || scratch_.IsOpen(number);
}

std::size_t DryRunFileServices::Read(int number, char* data, std::size_t size) {
  return OwnerOf(number).Read(number, data, size);
}

std::string_view DryRunFileServices::ReadAhead(int number) {
  return OwnerOf(number).ReadAhead(number);
}

void DryRunFileServices::Consume(int number, std::size_t count) {
  OwnerOf(number).Consume(number, count);
}

void DryRunFileServices::Write(int number, std::string_view bytes) {
  OwnerOf(number).Write(number, bytes);
}

void DryRunFileServices::Seek(int number, std::uint64_t position) {
  OwnerOf(number).Seek(number, position);
}

std::uint64_t DryRunFileServices::Length(int number) { return OwnerOf(number).Length(number); }

// The checks of the host's Delete, on what the name stands for now.
void DryRunFileServices::Delete(const Text& path) {
  // A scratch file is really removed. For a store file only the checks are made, and the table
  // entry set at the end hides it from the rest of the run.
  const View view = ViewOf(path);
  const Overlaid* overlaid = view.overlaid;
  if (overlaid != nullptr && overlaid->kind == Overlaid::Kind::kScratch) {
    CheckNotOpen(view.key);
    try {
      scratch_.Delete(overlaid->name);
    } catch (RunError& error) {
      error.set_path(path);
      throw;
    }
  } else {
    const std::optional<Text> file = StoreFileOf(view, path);
    if (!file) Raise(kFileNotFound, path);
    const HostFileServices::HostEntry entry = store_.Inspect(*file);
    if (!entry.exists) Raise(entry.parent_exists ? kFileNotFound : kPathNotFound, path);
    if (!entry.ordinary_file) Raise(kPathFileAccessError, path);
    try {
      // CheckNotOpen knows only keys and raises its error without a path, so the path is added
      // here.
      CheckNotOpen(view.key);
    } catch (RunError& error) {
      error.set_path(path);
      throw;
    }
    if (entry.read_only) Raise(kPathFileAccessError, path);
    if (!entry.parent_writable) Raise(DosErrorFor(EACCES, HostAction::kDelete), path);
  }
  // Reached only when no check has raised an error. The default entry marks the name as deleted,
  // which lets a later open or rename use it again.
  overlay_[view.key] = Overlaid{};
}

// The checks of the host's Rename, in its order, on what the names stand
// for now; the file then stands under the new name only.
void DryRunFileServices::Rename(const Text& from, const Text& to) {
  const DosPath from_path = ParseDosPath(from);
  const DosPath to_path = ParseDosPath(to);
  // A path without a drive counts as being on the current one, so with C current, "A.DAT" and
  // "C:B.DAT" are on the same drive.
  const char from_drive = from_path.drive != 0 ? from_path.drive : store_.CurrentDrive();
  const char to_drive = to_path.drive != 0 ? to_path.drive : store_.CurrentDrive();
  if (from_drive != to_drive) throw RunError(kRenameAcrossDisks);

  const View source = ViewOf(from);
  // Looked up even when the name is overlaid, because the check of its directory further down
  // needs the entry in either case.
  const HostFileServices::HostEntry source_entry = store_.Inspect(from);
  if (source.overlaid == nullptr) {
    if (!source_entry.exists)
      throw RunError(source_entry.parent_exists ? kFileNotFound : kPathNotFound);
    if (!source_entry.ordinary_file) throw RunError(kIllegalFunctionCall);
  } else if (!ViewExists(source, from)) {
    throw RunError(kFileNotFound);
  }
  CheckNotOpen(source.key);
  const View target = ViewOf(to);
  const HostFileServices::HostEntry target_entry = store_.Inspect(to);
  if (!target_entry.parent_exists) throw RunError(kPathNotFound);
  // The host refuses whatever stands under the name, not only a file.
  const bool taken = target.overlaid == nullptr ? target_entry.name_taken : ViewExists(target, to);
  // A target deleted earlier in the run counts as free although the store still has the file. This
  // is what lets a new file take the place of an old one.
  if (taken) throw RunError(kFileAlreadyExists);
  if (!source_entry.parent_writable) throw RunError(DosErrorFor(EACCES, HostAction::kRename));

  // Copied before the source entry is reset, because source.overlaid points at that very entry.
  // After A to B and then B to C, the entry for C still names A, where the store has the bytes.
  const Overlaid moved = source.overlaid != nullptr
                             ? *source.overlaid
                             : Overlaid{.kind = Overlaid::Kind::kStore, .name = Anchored(from)};
  overlay_[source.key] = Overlaid{};
  overlay_[target.key] = moved;
}

// Moves the store's own current directory, from which later relative paths are resolved. Names
// already in the table are full paths and keep their meaning.
void DryRunFileServices::ChangeDirectory(const Text& path) { store_.ChangeDirectory(path); }

bool DryRunFileServices::Exists(const Text& path) { return ViewExists(ViewOf(path), path); }

// A renamed file keeps the identity of the store file behind it, and a deleted name has none.
std::optional<FileIdentity> DryRunFileServices::Identify(const Text& path) {
  const View view = ViewOf(path);
  if (view.overlaid != nullptr && view.overlaid->kind == Overlaid::Kind::kScratch)
    return scratch_.Identify(view.overlaid->name);
  const std::optional<Text> file = StoreFileOf(view, path);
  if (!file) return std::nullopt;
  return store_.Identify(*file);
}

// The store's own lock, as a run takes it: no dry run looks at a store that
// a run is working on, nor a run at one a dry run is reading.
void DryRunFileServices::LockDirectory(const Text& directory) { store_.LockDirectory(directory); }

void DryRunFileServices::BeginBatch() { store_.BeginBatch(); }

void DryRunFileServices::EndBatch() { store_.EndBatch(); }

}  // namespace dorozov
