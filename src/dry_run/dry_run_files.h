#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "files/file_services.h"
#include "files/host_file_services.h"

namespace dorozov {

// File services for a dry run: everything is read from the store, every
// file the run writes goes to a scratch directory instead, and deletes and
// renames are kept in an overlay of names. A file opened for output, or a
// missing file opened for records, gets a scratch file of its own, and
// later operations on the same path use that file. An existing store file
// opened for records is opened for reading only. A deleted name is missing
// from then on; a renamed file is found under its new name only. Nothing in
// the store is ever created, written, deleted or renamed.
//
// Every change is checked as the real run would meet it: a missing
// directory raises 76, an unknown drive 68, a file or directory that may
// not be written 75, a delete or rename what the host's would raise, so a
// dry run fails where the real run would.
class DryRunFileServices final : public FileServices {
 public:
  // `store` reads the store; `scratch_directory` is an existing, empty host
  // directory that receives the written files.
  DryRunFileServices(HostFileServices& store, const std::string& scratch_directory);
  ~DryRunFileServices() override;

  void Open(int number, const Text& path, OpenMode mode) override;
  void Close(int number) override;
  void CloseAll() override;
  bool IsOpen(int number) const override;

  std::size_t Read(int number, char* data, std::size_t size) override;
  std::string_view ReadAhead(int number) override;
  void Consume(int number, std::size_t count) override;
  void Write(int number, std::string_view bytes) override;
  void Seek(int number, std::uint64_t position) override;
  std::uint64_t Length(int number) override;

  void Delete(const Text& path) override;
  void Rename(const Text& from, const Text& to) override;
  void ChangeDirectory(const Text& path) override;

  bool Exists(const Text& path) override;
  std::optional<FileIdentity> Identify(const Text& path) override;
  // As the store's services tell it: the place is looked at, not written.
  void CheckNewFilePlace(const Text& path) override { store_.CheckNewFilePlace(path); }
  // Takes no lock: the store's lock is held while the index is open for
  // records, as the store's services take it for a record open, so that a
  // store locked by a running program is refused naming the index.
  void LockDirectory(const Text& directory) override;
  std::optional<DirectoryPlace> PlaceOf(const Text& directory) override {
    return store_.PlaceOf(directory);
  }

  void BeginBatch() override;
  void EndBatch() override;

 private:
  // What a name of the store stands for in the overlay.
  struct Overlaid {
    enum class Kind {
      kScratch,  // a scratch file: `name` is its DOS name on the scratch services
      kStore,    // a store file renamed to this name: `name` is its own DOS path
      kGone,     // deleted, or renamed away
    };
    Kind kind = Kind::kGone;
    Text name;
  };
  // A path as the run sees it: its overlay entry, if any, under `key`.
  struct View {
    std::string key;  // the store host path, upper-cased
    const Overlaid* overlaid = nullptr;
  };

  View ViewOf(const Text& path);
  // The store file that `view` shows under `path`, when it shows one.
  std::optional<Text> StoreFileOf(const View& view, const Text& path) const;
  bool ViewExists(const View& view, const Text& path);
  // Gives `path` a fresh scratch file, after checking that the real run
  // could write it in the store.
  const Text& RedirectToScratch(const View& view, const Text& path);
  // Raises what the real run would meet when it creates or writes `path`.
  void CheckWritable(const View& view, const Text& path);
  // Raises 55 when a file open in this run was opened by the name `key`.
  void CheckNotOpen(const std::string& key) const;
  // `path` as an absolute DOS path with its drive, so that it names the
  // same file after a change of the current directory.
  Text Anchored(const Text& path);
  FileServices& OwnerOf(int number);

  HostFileServices& store_;
  HostFileServices scratch_;
  std::map<std::string, Overlaid> overlay_;
  int scratch_count_ = 0;
  std::array<FileServices*, HostFileServices::kFileNumbers> owners_{};
  // Per open number, the key of the path it was opened by.
  std::array<std::string, HostFileServices::kFileNumbers> open_keys_{};
};

}  // namespace dorozov
