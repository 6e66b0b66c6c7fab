#include "dry_run/dry_run_files.h"

#include <sys/stat.h>
#include <unistd.h>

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

// The host directory part of a host path.
std::string HostParent(const std::string& host_path) {
  std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

bool IsWriteMode(OpenMode mode) {
  return mode != OpenMode::kInput && mode != OpenMode::kRecordRead;
}

// Raises what the real run would meet when it creates or writes `path`:
// 68 for an unknown drive (from HostPath), 76 for a missing directory,
// 75 for a file or directory that may not be written.
void CheckStoreWritable(FileServices& store, const Text& path) {
  std::string host_path;
  try {
    host_path = store.HostPath(path);
  } catch (RunError& error) {
    AttachPath(error, path);
    throw;
  }
  auto raise = [&](int code) {
    RunError error(code);
    error.set_path(path);
    throw error;
  };
  struct stat info;
  if (::stat(host_path.c_str(), &info) == 0) {
    // A file without write permission bits is read-only even to root.
    const bool read_only = (info.st_mode & 0222) == 0 || ::access(host_path.c_str(), W_OK) != 0;
    if (!S_ISREG(info.st_mode) || read_only) raise(kPathFileAccessError);
    return;
  }
  const std::string parent = HostParent(host_path);
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) raise(kPathNotFound);
  if (::access(parent.c_str(), W_OK | X_OK) != 0) raise(kPathFileAccessError);
}

}  // namespace

DryRunFileServices::DryRunFileServices(FileServices& store, const std::string& scratch_directory)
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
  for (FileServices* services : {&store_, static_cast<FileServices*>(&scratch_)}) {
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

std::vector<Text> DryRunFileServices::FindFiles(const Text& pattern) {
  return store_.FindFiles(pattern);
}

char DryRunFileServices::CurrentDrive() const { return store_.CurrentDrive(); }

void DryRunFileServices::SetCurrentDrive(char drive) { store_.SetCurrentDrive(drive); }

Text DryRunFileServices::CurrentDirectory(char drive) { return store_.CurrentDirectory(drive); }

std::string DryRunFileServices::HostPath(const Text& path) {
  if (const Text* name = ScratchNameOf(path)) return scratch_.HostPath(*name);
  return store_.HostPath(path);
}

void DryRunFileServices::BeginBatch() { store_.BeginBatch(); }

void DryRunFileServices::EndBatch() { store_.EndBatch(); }

}  // namespace dorozov
