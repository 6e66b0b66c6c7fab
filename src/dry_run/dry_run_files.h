#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "files/file_services.h"
#include "files/host_file_services.h"

namespace dorozov {

// File services for a dry run: everything is read from the store, and every
// file the run writes goes to a scratch directory instead. A file opened for
// output, or a missing file opened for records, gets a scratch file of its
// own, and later operations on the same path use that file. An existing
// store file opened for records is opened for reading only. Nothing in the
// store is ever created, written, deleted or renamed.
//
// Writing to the store is checked as the real run would meet it: a missing
// directory raises 76, an unknown drive 68, a file or directory that may not
// be written 75, so a dry run fails where the real run would.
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

  // Only scratch files can be deleted; a store file raises 5.
  void Delete(const Text& path) override;
  // Raises 5: nothing the dry run does renames a file.
  void Rename(const Text& from, const Text& to) override;
  void ChangeDirectory(const Text& path) override;

  bool Exists(const Text& path) override;
  std::optional<FileIdentity> Identify(const Text& path) override;
  // Takes the store's lock, as the run would; it lasts while the store's
  // file services do.
  void LockDirectory(const Text& directory) override;

  void BeginBatch() override;
  void EndBatch() override;

 private:
  // The scratch file that `path` has been given, if any: its DOS name on
  // the scratch services.
  const Text* ScratchNameOf(const Text& path);
  // Gives `path` a scratch file, after checking that the real run could
  // write it in the store.
  const Text& RedirectToScratch(const Text& path);
  FileServices& OwnerOf(int number);

  HostFileServices& store_;
  HostFileServices scratch_;
  std::map<std::string, Text> scratch_names_;  // store host path, upper-cased -> scratch name
  std::array<FileServices*, HostFileServices::kFileNumbers> owners_{};
};

}  // namespace dorozov
