/*
 * Puts a hook in front of file and shell operations so that a test can count them or make a chosen
 * one fail. A hooked call first reaches Before with the kind of operation and its file number or
 * path, and is passed on only if Before returns. An exception from Before therefore leaves the
 * inner services untouched by that call. Writes have a second hook that performs the write itself.
 * Both wrapped services are held by reference and must outlive the wrapper.
 */
#pragma once

#include "files/file_services.h"
#include "files/host_file_services.h"
#include "files/shell_services.h"

namespace dorozov::testing {

// The file operations a wrapper can watch or make fail.
enum class FileOperation {
  kOpen,
  kClose,
  kCloseAll,
  kRead,
  kReadAhead,
  kConsume,
  kWrite,
  kSeek,
  kLength,
  kDelete,
  kRename,
  kChangeDirectory,
  kExists,
  kIdentify,
  kLockDirectory,
  kFindFiles,
  kSetCurrentDrive,
};

// Passes every call to the real file services and the interpreter's shell
// services; Before runs first and may raise instead (fault injection) or
// count. Queries that change nothing (IsOpen, CurrentDrive,
// CurrentDirectory, HostPath, CheckNewFilePlace, batches, ServicesForAreas) pass straight
// through.
class ForwardingFileServices : public FileServices, public ShellServices {
 public:
  ForwardingFileServices(FileServices& inner, ShellServices& shell)
      : inner_(inner), shell_(shell) {}
  // One host object serves both interfaces here, so file operations and shell operations act on
  // the same underlying services.
  explicit ForwardingFileServices(HostFileServices& host) : ForwardingFileServices(host, host) {}

  // Open is the one operation that gives Before both a number and a path. Other calls on a
  // numbered file pass an empty path, and calls without a file number pass 0.
  void Open(int number, const Text& path, OpenMode mode) override {
    Before(FileOperation::kOpen, number, path);
    inner_.Open(number, path, mode);
  }
  // If Before raises here, the inner file stays open, as after a close that never happened.
  void Close(int number) override {
    Before(FileOperation::kClose, number, {});
    inner_.Close(number);
  }
  void CloseAll() override {
    Before(FileOperation::kCloseAll, 0, {});
    inner_.CloseAll();
  }
  bool IsOpen(int number) const override { return inner_.IsOpen(number); }
  std::size_t Read(int number, char* data, std::size_t size) override {
    Before(FileOperation::kRead, number, {});
    return inner_.Read(number, data, size);
  }
  std::string_view ReadAhead(int number) override {
    Before(FileOperation::kReadAhead, number, {});
    return inner_.ReadAhead(number);
  }
  void Consume(int number, std::size_t count) override {
    Before(FileOperation::kConsume, number, {});
    inner_.Consume(number, count);
  }
  void Write(int number, std::string_view bytes) override {
    Before(FileOperation::kWrite, number, {});
    // Before has already seen the write at this point, so a wrapper that shortens it in
    // WriteThrough still counts one write. Calling inner().Write there with only part of the bytes
    // leaves a partly written file.
    WriteThrough(number, bytes);
  }
  void Seek(int number, std::uint64_t position) override {
    Before(FileOperation::kSeek, number, {});
    inner_.Seek(number, position);
  }
  std::uint64_t Length(int number) override {
    Before(FileOperation::kLength, number, {});
    return inner_.Length(number);
  }
  void Delete(const Text& path) override {
    Before(FileOperation::kDelete, 0, path);
    inner_.Delete(path);
  }
  // Before sees only the old path. A wrapper that picks its fault by the new name has to override
  // Rename.
  void Rename(const Text& from, const Text& to) override {
    Before(FileOperation::kRename, 0, from);
    inner_.Rename(from, to);
  }
  void ChangeDirectory(const Text& path) override {
    Before(FileOperation::kChangeDirectory, 0, path);
    inner_.ChangeDirectory(path);
  }
  bool Exists(const Text& path) override {
    Before(FileOperation::kExists, 0, path);
    return inner_.Exists(path);
  }
  std::optional<FileIdentity> Identify(const Text& path) override {
    Before(FileOperation::kIdentify, 0, path);
    return inner_.Identify(path);
  }
  // Passed on without Before, as FileOperation has no value for it.
  std::optional<DirectoryPlace> PlaceOf(const Text& directory) override {
    return inner_.PlaceOf(directory);
  }
  void LockDirectory(const Text& directory) override {
    Before(FileOperation::kLockDirectory, 0, directory);
    inner_.LockDirectory(directory);
  }
  void CheckNewFilePlace(const Text& path) override { inner_.CheckNewFilePlace(path); }
  // Syncs do not reach Before either, so a wrapper that wants to count them or make one fail must
  // override this method.
  void SyncChanges(const Text& directory) override { inner_.SyncChanges(directory); }
  void BeginBatch() override { inner_.BeginBatch(); }
  void EndBatch() override { inner_.EndBatch(); }

  std::vector<Text> FindFiles(const Text& pattern) override {
    Before(FileOperation::kFindFiles, 0, pattern);
    return shell_.FindFiles(pattern);
  }
  char CurrentDrive() const override { return shell_.CurrentDrive(); }
  // The drive letter is not handed to Before, which gets an empty path here.
  void SetCurrentDrive(char drive) override {
    Before(FileOperation::kSetCurrentDrive, 0, {});
    shell_.SetCurrentDrive(drive);
  }
  Text CurrentDirectory(char drive) override { return shell_.CurrentDirectory(drive); }
  std::string HostPath(const Text& path) override { return shell_.HostPath(path); }
  // The areas' own services are the inner ones' and are not forwarded.
  AreaRun ServicesForAreas(const std::vector<Text>& directories, std::size_t lines) override {
    return shell_.ServicesForAreas(directories, lines);
  }

 protected:
  // Runs before each operation that touches the disk; may raise.
  virtual void Before(FileOperation operation, int number, const Text& path) = 0;
  // The write itself; a wrapper may replace it to cut a write short.
  virtual void WriteThrough(int number, std::string_view bytes) { inner_.Write(number, bytes); }
  FileServices& inner() { return inner_; }
  ShellServices& shell() { return shell_; }

 private:
  FileServices& inner_;
  ShellServices& shell_;
};

}  // namespace dorozov::testing
