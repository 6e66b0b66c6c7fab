#include "dry_run/dry_run_files.h"

#include <optional>

#include "base/run_error.h"
#include "files/dos_path.h"
#include "files/host_errors.h"

namespace dorozov {

namespace {

HostFileSettings ScratchSettings(const std::string& directory) {
  HostFileSettings settings;
  settings.working_directory = directory;
  settings.current_drive = 'C';
  return settings;
}

bool IsWriteMode(OpenMode mode) {
  return mode != OpenMode::kInput && mode != OpenMode::kRecordRead;
}

// Raises what the real run would meet when it creates or writes `path`:
// 68 for an unknown drive, 76 for a missing directory, 75 for a file or
// directory that may not be written.
void CheckStoreWritable(HostFileServices& store, const Text& path) {
  const HostFileServices::HostEntry entry = store.Inspect(path);
  auto raise = [&](int code) {
    RunError error(code);
    error.set_path(path);
    throw error;
  };
  if (entry.exists) {
    if (!entry.ordinary_file || !entry.writable) raise(kPathFileAccessError);
    return;
  }
  if (!entry.parent_exists) raise(kPathNotFound);
  if (!entry.parent_writable) raise(kPathFileAccessError);
}

}  // namespace

DryRunFileServices::DryRunFileServices(HostFileServices& store,
                                       const std::string& scratch_directory)
    : store_(store), scratch_(ScratchSettings(scratch_directory)) {}

DryRunFileServices::~DryRunFileServices() {
  try {
    CloseAll();
  } catch (const RunError&) {
  }
}

const Text* DryRunFileServices::ScratchNameOf(const Text& path) {
  std::string key;
  try {
    key = AsciiUpperSjis(store_.HostPath(path));
  } catch (const RunError&) {
    return nullptr;
  }
  auto found = scratch_names_.find(key);
  return found == scratch_names_.end() ? nullptr : &found->second;
}

const Text& DryRunFileServices::RedirectToScratch(const Text& path) {
  if (const Text* name = ScratchNameOf(path)) return *name;
  CheckStoreWritable(store_, path);
  const std::string key = AsciiUpperSjis(store_.HostPath(path));
  Text name = "C:\\S" + std::to_string(scratch_names_.size() + 1) + ".TMP";
  return scratch_names_.emplace(key, std::move(name)).first->second;
}

FileServices& DryRunFileServices::OwnerOf(int number) {
  if (number >= 0 && number < HostFileServices::kFileNumbers) {
    if (FileServices* owner = owners_[static_cast<std::size_t>(number)]) return *owner;
  }
  // Not open: the store's services raise what an unopened number raises.
  return store_;
}

void DryRunFileServices::Open(int number, const Text& path, OpenMode mode) {
  if (IsOpen(number)) throw RunError(kFileAlreadyOpen);
  FileServices* owner = &store_;
  Text target = path;
  if (const Text* name = ScratchNameOf(path)) {
    owner = &scratch_;
    target = *name;
    if (IsWriteMode(mode)) CheckStoreWritable(store_, path);
  } else if (mode == OpenMode::kOutput || (mode != OpenMode::kInput && !store_.Exists(path))) {
    owner = &scratch_;
    target = RedirectToScratch(path);
  } else if (mode != OpenMode::kInput) {
    // An existing store file under record access: the real run's refusals
    // for writing are raised, and the file is only read.
    if (IsWriteMode(mode)) CheckStoreWritable(store_, path);
    mode = OpenMode::kRecordRead;
  }
  try {
    owner->Open(number, target, mode);
  } catch (RunError& error) {
    error.set_path(path);
    throw;
  }
  if (number >= 0 && number < HostFileServices::kFileNumbers)
    owners_[static_cast<std::size_t>(number)] = owner;
}

void DryRunFileServices::Close(int number) {
  if (number < 0 || number >= HostFileServices::kFileNumbers) return;
  FileServices* owner = owners_[static_cast<std::size_t>(number)];
  owners_[static_cast<std::size_t>(number)] = nullptr;
  if (owner != nullptr) owner->Close(number);
}

void DryRunFileServices::CloseAll() {
  owners_.fill(nullptr);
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

void DryRunFileServices::Delete(const Text& path) {
  const Text* name = ScratchNameOf(path);
  if (name == nullptr) throw RunError(kIllegalFunctionCall, "Dry run: " + path + " not deleted");
  scratch_.Delete(*name);
}

void DryRunFileServices::Rename(const Text& from, const Text&) {
  throw RunError(kIllegalFunctionCall, "Dry run: " + from + " not renamed");
}

void DryRunFileServices::ChangeDirectory(const Text& path) { store_.ChangeDirectory(path); }

bool DryRunFileServices::Exists(const Text& path) {
  if (const Text* name = ScratchNameOf(path)) return scratch_.Exists(*name);
  return store_.Exists(path);
}

std::optional<FileIdentity> DryRunFileServices::Identify(const Text& path) {
  if (const Text* name = ScratchNameOf(path)) return scratch_.Identify(*name);
  return store_.Identify(path);
}

void DryRunFileServices::LockDirectory(const Text& directory) { store_.LockDirectory(directory); }

void DryRunFileServices::BeginBatch() { store_.BeginBatch(); }

void DryRunFileServices::EndBatch() { store_.EndBatch(); }

}  // namespace dorozov
