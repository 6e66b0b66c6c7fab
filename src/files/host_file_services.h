#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/directory_listing.h"
#include "files/directory_locks.h"
#include "files/dos_path.h"
#include "files/file_services.h"
#include "files/host_names.h"
#include "files/open_file.h"
#include "files/shell_services.h"

namespace dorozov {

// Where the drives of a run lie on the host.
struct HostFileSettings {
  std::string working_directory;            // the host working directory
  std::map<char, std::string> drive_roots;  // 'A'..'Z' -> host directory
  char current_drive = 'C';
  // Whether file identities may rest on inode numbers where the file system
  // keeps them; off only for tests that lay stores out anew as a crash
  // model does, which gives every file a new inode.
  bool trust_inodes = true;
  // Whether directory listings may rest on the directories' change times
  // alone; nullopt: as the file system and kernel tell. Tests set false to
  // take the way a FAT volume or a network share is handled.
  std::optional<bool> exact_directory_times;

  // DOROZOV_DRIVE_<L> (the host directory that is the root of drive L) and
  // DOROZOV_DEFAULT_DRIVE from `environment` ("NAME=value" strings), and the
  // host working directory.
  static HostFileSettings FromEnvironment(const std::vector<std::string>& environment);
};

// The file services on a POSIX host. Every drive letter is a host directory:
// the one its setting names, else the working directory; a setting naming
// no directory makes the drive missing (68). Names match host names without
// regard to ASCII case or Unicode composition (NFD names are found); Shift-JIS
// names are UTF-8 on the host, and host names in Shift-JIS bytes are found
// too. A record file that is a symbolic link is refused (75), and so is any
// link where a file is opened for line output.
class HostFileServices : public FileServices, public ShellServices {
 public:
  static constexpr int kFileNumbers = 32;

  explicit HostFileServices(HostFileSettings settings);
  ~HostFileServices() override;

  void Open(int number, const Text& path, OpenMode mode) override;
  bool OpenIfPresent(int number, const Text& path) override;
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
  std::vector<std::optional<FileIdentity>> IdentifyIn(const Text& directory,
                                                      const std::vector<Text>& names,
                                                      bool look_now) override;
  void CheckNewFilePlace(const Text& path) override;
  void LockDirectory(const Text& directory) override;
  std::optional<DirectoryPlace> PlaceOf(const Text& directory) override;
  void SyncChanges(const Text& directory) override;

  void BeginBatch() override;
  void EndBatch() override;

  std::vector<Text> FindFiles(const Text& pattern) override;
  char CurrentDrive() const override { return current_drive_; }
  void SetCurrentDrive(char drive) override;
  Text CurrentDirectory(char drive) override;
  std::string HostPath(const Text& path) override;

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
  std::string DriveSettingPath(const std::string& value) const;

 private:
  struct Drive {
    bool present = false;
    std::string root;                  // canonical host path
    std::vector<std::string> current;  // host names below the root
  };

  // A path completed against its drive: the host directory it starts from
  // and the host (UTF-8) names below it, "." and ".." already applied.
  struct Completed {
    char drive = 0;
    std::string base;
    std::vector<std::string> names;
    bool trailing_separator = false;
    // The host path of the first `count` names as written (of all of them
    // by default): without look-ups, so it names nothing when a name is
    // spelled otherwise on the host.
    std::string AsSpelled(std::size_t count = SIZE_MAX) const {
      std::string path = base;
      for (std::size_t i = 0; i < count && i < names.size(); ++i)
        path = JoinHostPath(path, names[i]);
      return path;
    }
    // AsSpelled of the names before the last: the directory of the entry.
    std::string DirectoryAsSpelled() const {
      return AsSpelled(names.empty() ? 0 : names.size() - 1);
    }
  };

  // What a completed path names on the host.
  struct Located {
    char drive = 0;
    std::string directory;           // host directory holding the entry
    std::string name;                // host name; empty for the drive root
    std::vector<std::string> names;  // every name as found on the host
    bool exists = false;
    struct stat info {};
    bool remembered = false;  // as FoundName::remembered
    // Takes what was found under the name: its host spelling and stat.
    void Take(FoundName found) {
      name = std::move(found.host_name);
      if (!names.empty()) names.back() = name;
      exists = true;
      info = found.info;
      remembered = found.remembered;
    }
    std::string HostPath() const {
      return name.empty() ? directory : JoinHostPath(directory, name);
    }
  };

  Drive& DriveOf(char letter);
  Completed Complete(const DosPath& path, bool plain_names_in_working_directory);
  // Looks up every name; a missing or non-directory name before the last is
  // 76 when `strict`, else the rest is taken as written.
  Located Locate(const Completed& completed, bool strict);
  // Locate's answer from the listing of the directory as spelled; nullopt
  // when only the walk over every name can tell, e.g. a directory on the way
  // spelled in another case.
  std::optional<Located> LocateDirectly(const Completed& completed, bool strict);
  // The target `name` of a rename within the source's own directory, as
  // Locate would find it, but without a look at the name as spelled: the
  // rename itself refuses to replace that one.
  Located LocateBeside(const Located& source, char drive, std::string_view name);
  Located Resolve(const Text& path);
  // Locate of a whole DOS path: a path that ends in a plain ASCII name is
  // found from its directory's listing, the directory part taken from a memo.
  Located LocatePath(const Text& path, bool strict);
  // Where a path that ends in a plain ASCII name points: the drive, the host
  // directory as spelled and the name. False for any other path (the full
  // completion then tells). Raises as Complete does.
  struct Spelled {
    char drive = 0;
    const std::string* directory = nullptr;
    std::string_view name;
  };
  bool SpellPlain(const Text& path, Spelled& spelled);
  std::optional<Located> LocateSpelled(const Spelled& spelled);
  // The ordinary files of `directory` (a host path) that `name_pattern`, a
  // name without wildcards, names; they are kept for a DEL that follows.
  std::vector<Text> FindPlainName(const std::string& directory, const Text& name_pattern);
  // The slot of file `number` after checking it is free (55 when not).
  std::size_t FreeSlot(int number);
  // Opens what `located` (the DOS `path`) names as file `slot` with the
  // checks of Open: an existing ordinary file, or a new one for the modes
  // that create.
  void OpenLocated(std::size_t slot, const Located& located, OpenMode mode, const Text& path);
  // Opens a new file for line output where `located` points: a stale file of
  // one name is removed first, anything else under the name is refused, and
  // the file is created exclusively, so no link is followed.
  void OpenNewFile(std::size_t slot, const Located& located, OpenMode mode, const Text& path);
  // What the last FindFiles found by look-up, when `path` names one of those
  // files as found: a DEL of the names just found needs no second look at
  // them. The entry is taken; nullopt otherwise.
  std::optional<Located> TakeFound(const Text& path);
  // Opens an existing file for input when it exists exactly as spelled,
  // with the checks of Open; false, having changed nothing, when it does not
  // open that way and the name must be looked up without regard to case.
  bool OpenInputAsSpelled(std::size_t slot, const Text& path);
  OpenFile& FileOf(int number);
  // True when an open file is the one `info` describes.
  bool FileHolding(const struct stat& info) const;
  std::optional<FileIdentity> IdentityOf(const Text& path);
  void SyncDirectory(const std::string& directory);
  // Where a system call reaches `name` in `directory`: relative to the
  // descriptor the listings hold, else by the whole path.
  struct At {
    int fd;
    std::string name;
  };
  At AtOf(const std::string& directory, const std::string& name);
  // Takes a new stat of what `located` names when its stat is only
  // remembered: a file's mode changes without its directory.
  void RefreshRemembered(Located& located);
  // Renames without ever replacing a file, by the first method the
  // directory's file system takes: the no-replace flag, a new link and the
  // removal of the old one, or a look at the target and a plain rename.
  // Raises SourceMoved when the source name holds nothing (any more).
  void RenameWithoutReplacing(const std::string& directory, const At& source, const At& target);
  struct SourceMoved {};
  // One look at both names and the rename: Rename without its retries.
  void RenameOnce(const Text& from, const Text& to);
  // Another program may move a file between spellings of its name between
  // the look that found it and the call that acts on it: the call looks
  // again, this many times in all at most.
  static constexpr int kMostLooks = 8;
  // True when the input open of `located` failed because its name no
  // longer holds it, and `look` leaves another try: a new look is begun.
  bool MovedMeanwhile(const RunError& error, const Located& located, OpenMode mode, int look);

  enum class RenameMethod { kNoReplaceFlag, kLink, kLookThenRename };
  // Per host directory, the method its file system was found to take.
  std::map<std::string, RenameMethod> rename_methods_;
  // The entry asked for last (map entries stay where they are).
  std::string rename_method_directory_;
  RenameMethod* rename_method_of_ = nullptr;
  // Per host directory, whether its file system keeps inode numbers.
  std::map<std::string, bool> inodes_kept_;
  // True when identities may rest on inode numbers in `directory`.
  bool KeepsInodes(const std::string& directory);
  // True when `directory` lies on a file system of the host's own kind
  // (ext4, xfs, tmpfs and the like), whose inode numbers are kept on disk
  // and whose names differ in case.
  bool KeptOnDisk(const std::string& directory);
  // True when, on such a file system, a spelling of `name` (reached through
  // `at`'s directory) in other ASCII case holds a file other than `inode`:
  // each spelling is looked at, for names of at most four letters, as the
  // listing may not know of one made just now by another program.
  bool OtherSpellingHolds(const std::string& directory, const At& at, const std::string& name,
                          ino_t inode);

  // The directory part of paths as SpellPlain found it, valid while
  // `completion_` is unchanged (a change of directory or drive bumps it).
  struct SpelledDirectory {
    std::uint64_t completion = 0;
    char drive = 0;
    std::string directory;
  };
  std::unordered_map<std::string, SpelledDirectory> spelled_directories_;
  // The memo entry of the directory part asked for last.
  std::string last_prefix_;
  const SpelledDirectory* last_spelled_ = nullptr;
  std::uint64_t completion_ = 1;
  std::array<Drive, 26> drives_;
  char current_drive_;
  bool trust_inodes_;
  std::string working_directory_;
  bool plain_names_in_working_directory_ = true;
  DirectoryListings names_;
  DirectoryLocks locks_;
  std::array<std::unique_ptr<OpenFile>, kFileNumbers> files_;
  // The open files' identities side by side, for FileHolding.
  struct OpenIdentity {
    std::size_t slot;
    dev_t device;
    ino_t inode;
  };
  std::vector<OpenIdentity> open_identities_;
  // Directories of files this layer created, synced when the file is closed.
  std::array<std::string, kFileNumbers> created_in_;
  // Host paths of the files opened for scratch output.
  std::set<std::string> scratch_files_;
  // Where the files open for writing lie: directory and host name.
  std::array<std::pair<std::string, std::string>, kFileNumbers> written_;
  // Files the last FindFiles looked up by name, with their stats; dropped
  // by every call that may open or move a file.
  struct Found {
    std::string path;
    struct stat info;
    bool remembered;
  };
  std::vector<Found> found_;
  int batch_depth_ = 0;
  std::set<std::string> pending_syncs_;
  std::string last_pending_;  // the directory added to pending_syncs_ last
};

}  // namespace dorozov
