#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/drive_map.h"
#include "files/file_finder.h"
#include "files/file_opener.h"
#include "files/file_services.h"
#include "files/host_file_settings.h"
#include "files/look_epoch.h"
#include "files/open_file_table.h"
#include "files/path_locator.h"
#include "files/shell_services.h"

namespace dorozov {

// The file services on an Env, the host's by default. Every drive letter is
// a directory of its Env: on the host, the one its setting names, else the
// working directory; a setting naming no directory makes the drive missing
// (68). Names match host names without regard to ASCII case or Unicode
// composition (NFD names are found); Shift-JIS names are UTF-8 on the host,
// and host names in Shift-JIS bytes are found too. A record file that is a
// symbolic link is refused (75), and so is any link where a file is opened
// for line output.
class HostFileServices : public FileServices, public ShellServices {
 public:
  static constexpr int kFileNumbers = OpenFileTable::kFileNumbers;

  explicit HostFileServices(HostFileSettings settings);
  ~HostFileServices() override;

  void Open(int number, const Text& path, OpenMode mode) override;
  bool OpenIfPresent(int number, const Text& path) override;
  void Close(int number) override;
  void CloseAll() override;
  bool IsOpen(int number) const override { return files_.IsOpen(number); }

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
  std::vector<std::optional<FileIdentity>> IdentifyIn(const Text& directory,
                                                      const std::vector<Text>& names) override;
  std::vector<std::optional<FileIdentity>> IdentifyAsSeenIn(
      const Text& directory, const std::vector<Text>& names) override;
  void CheckNewFilePlace(const Text& path) override;
  void LockDirectory(const Text& directory) override;
  std::optional<DirectoryPlace> PlaceOf(const Text& directory) override;
  void SyncChanges(const Text& directory) override;

  void BeginBatch() override;
  void EndBatch() override;

  std::vector<Text> FindFiles(const Text& pattern) override;
  char CurrentDrive() const override { return drives_.current_drive(); }
  void SetCurrentDrive(char drive) override;
  Text CurrentDirectory(char drive) override { return drives_.CurrentDirectory(drive); }
  std::string HostPath(const Text& path) override;
  // Side by side where the settings allow it (by default: host directories
  // of the process's own Env, on file systems of the host's own kind, and
  // enough lines to pay for the threads), each area on services of these
  // settings.
  AreaRun ServicesForAreas(const std::vector<Text>& directories, std::size_t lines) override;

  // Takes over what `other`, services of the same Env, holds of the
  // directory `directory` (a DOS path): its listing, with what the run
  // learnt of its files. Nothing is taken where the two find it in
  // different places.
  void TakeListingFrom(HostFileServices& other, const Text& directory);

  // What a DOS path names on the host, looked up as Exists and HostPath look
  // it up; nothing is opened or changed.
  struct HostEntry {
    std::string host_path;
    bool exists = false;
    // Something stands under the name, also a link that leads nowhere: a
    // rename onto it is refused.
    bool name_taken = false;
    bool ordinary_file = false;
    bool directory = false;
    // It has no write permission bit: read-only even to root.
    bool read_only = false;
    // It is not read-only and this process may write it.
    bool writable = false;
    // The directory that holds it exists and may be written and searched.
    bool parent_exists = false;
    bool parent_writable = false;
  };
  // Raises 64 for a bad name and 68 for a missing drive, with the path.
  HostEntry Inspect(const Text& path);
  // The host directory a DOROZOV_DRIVE_<L> value names, as the drive roots
  // were found from it: a relative value lies below the working directory.
  std::string DriveSettingPath(const std::string& value) const {
    return drives_.DriveSettingPath(value);
  }

 private:
  using Located = PathLocator::Located;

  // Another program may move a file between spellings of its name between
  // the look that found it and the call that acts on it: the call looks
  // again, this many times in all at most.
  static constexpr int kMostLooks = 8;

  // What a directory path names, as a directory: 76 when it names none.
  Located LocateDirectory(const Text& directory);
  std::optional<FileIdentity> IdentityOf(const Text& path);
  // IdentifyIn and IdentifyAsSeenIn: with `look_now` each size and time is
  // taken as it is now.
  std::vector<std::optional<FileIdentity>> IdentifyEach(const Text& directory,
                                                        const std::vector<Text>& names,
                                                        bool look_now);
  // True when the input open of `located` failed because its name no
  // longer holds it, and `look` leaves another try: a new look is begun.
  bool MovedMeanwhile(const RunError& error, const Located& located, OpenMode mode, int look);
  // One look at both names and the rename: Rename without its retries.
  // Raises SourceMoved when the source name holds nothing (any more), and
  // when a batch's one look would refuse the rename, to be looked at again.
  void RenameOnce(const Text& from, const Text& to);
  struct SourceMoved {};
  // `to_spelled`: where `to` points, spelled as SpellPlain does; false where
  // SpellPlain would not take it. `from_spelled` is `from` spelled.
  bool SpellTarget(const Text& from, const PathLocator::Spelled& from_spelled, const Text& to,
                   PathLocator::Spelled& to_spelled);
  // True when, on a file system of the host's own kind, a spelling of
  // `name` (reached through `at`'s directory) in other ASCII case holds a
  // file other than `inode`: each spelling is looked at, for names of at
  // most four letters, as the listing may not know of one made just now by
  // another program.
  bool OtherSpellingHolds(Volume& volume, const std::string& directory, const PathLocator::At& at,
                          const std::string& name, std::uint64_t inode);

  // What the services were made with, for the services of a script's areas.
  HostFileSettings settings_;
  // Declared before the drives: their volumes count their looks by it.
  LookEpoch epoch_;
  DriveMap drives_;
  PathLocator locator_;
  OpenFileTable files_;
  FileOpener opener_;
  FileFinder finder_;
  // What RenameOnce found of its two names, kept for the next rename.
  Located rename_source_;
  Located rename_target_;
};

}  // namespace dorozov
