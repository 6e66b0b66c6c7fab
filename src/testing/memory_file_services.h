#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/dos_path.h"
#include "files/file_services.h"
#include "files/shell_services.h"

namespace dorozov::testing {

// File services over maps, for tests and fuzzers that do not need the disk:
// files are byte strings under DOS paths whose ASCII case does not matter,
// directories a set, the drives those given at construction. Calls raise the
// codes the host's file services raise for the same cause. Nothing is
// buffered, locked or synced; the modification time of a file is a counter
// that moves on with every change, so two states never look alike, and its
// inode a number that stays with it through renames.
class MemoryFileServices : public FileServices, public ShellServices {
 public:
  static constexpr int kFileNumbers = 32;
  // How far apart the times of two successive changes lie: more than the
  // tolerance of FileIdentity::SameAs.
  static constexpr std::int64_t kTick_ns = 10'000'000'000;

  // The drives `drives` names, each an empty root; the first is current.
  explicit MemoryFileServices(std::string_view drives = "C");

  // Creates or replaces the file `path` (a full DOS path) with its
  // directories; `read_only` as the DOS attribute.
  void AddFile(const Text& path, std::string_view bytes, bool read_only = false);
  // Creates the directory `path` (a full DOS path) and those above it.
  void AddDirectory(const Text& path);
  // The bytes of the file `path`; nullopt when there is none.
  std::optional<std::string> FileBytes(const Text& path);

  // How often each kind of call was made.
  struct Counts {
    int open = 0;
    int read = 0;
    int write = 0;
    int seek = 0;
  };
  const Counts& counts() const { return counts_; }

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
  void LockDirectory(const Text& directory) override;

  void BeginBatch() override {}
  void EndBatch() override {}

  // The built-in interpreter's services.
  std::vector<Text> FindFiles(const Text& pattern) override;
  char CurrentDrive() const override { return current_drive_; }
  void SetCurrentDrive(char drive) override;
  Text CurrentDirectory(char drive) override;
  // The full DOS path, upper-cased: there is no host file behind it.
  std::string HostPath(const Text& path) override;

 private:
  struct File {
    std::string name;  // the last name as it was created
    std::string bytes;
    bool read_only = false;
    std::int64_t modified = 0;
    std::uint64_t id = 0;
  };
  struct Slot {
    File* file = nullptr;  // none when the number is free
    OpenMode mode = OpenMode::kInput;
    std::uint64_t position = 0;
    std::uint64_t shown_end = 0;  // input: the end of what ReadAhead showed
  };
  // A path completed against its drive: the key of the directory holding
  // the entry, and the entry's name as written (empty for a root).
  struct Located {
    char drive = 0;
    std::string directory;
    std::string name;
    std::vector<std::string> names;  // upper-cased, from the root
    std::string Key() const;
  };

  // Raises 64 for a bad name, 68 for a missing drive, and 76 for a missing
  // directory on the way when `strict`.
  Located Locate(const Text& path, bool strict, bool plain_names_in_start = true);
  Located Locate(const DosPath& parsed, bool strict, bool plain_names_in_start = true);
  File* FileAt(const std::string& key);
  bool IsOpenFile(const File* file) const;
  Slot& SlotOf(int number);
  void Touch(File& file) { file.modified = ++clock_ * kTick_ns; }

  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::array<std::vector<std::string>, 26> current_;
  std::string drives_;
  char current_drive_;
  // Plain names (no drive, no directory) are found where the run started
  // until the current drive or its directory changes, as on the host.
  std::optional<std::vector<std::string>> start_names_;
  std::array<Slot, kFileNumbers> slots_;
  std::int64_t clock_ = 0;
  std::uint64_t next_id_ = 1;
  Counts counts_;
};

}  // namespace dorozov::testing
