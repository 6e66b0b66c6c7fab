#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "base/text.h"

namespace dorozov {

// What tells one data file from another across a stop and a remount: its
// size and modification time, and its inode where the file system keeps
// inode numbers through a remount (not FAT, FUSE or network shares). FAT
// keeps times to two seconds, and a FAT volume may report a time rounded
// one way before a rename and the other way after it, so times two seconds
// apart count as the same.
struct FileIdentity {
  static constexpr std::int64_t kTimeTolerance_ns = 2'000'000'000;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::uint64_t inode = 0;
  bool inode_kept = false;  // the inode survives a remount here
  // Size agrees, time within the tolerance, and the inode where both sides
  // keep it.
  bool SameAs(const FileIdentity& other) const {
    const std::int64_t apart = modified_ns > other.modified_ns ? modified_ns - other.modified_ns
                                                               : other.modified_ns - modified_ns;
    if (inode_kept && other.inode_kept && inode != other.inode) return false;
    return size == other.size && apart <= kTimeTolerance_ns;
  }
};

// The device and inode of a directory.
struct DirectoryPlace {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DirectoryPlace&) const = default;
};

enum class OpenMode {
  kInput,  // existing file, sequential reading (buffered)
  // Created anew, sequential line output (buffered). An ordinary file that
  // is the only name of its data is removed first; whatever else stands
  // under the name is refused as CheckNewFilePlace refuses it, and no link
  // is followed.
  kOutput,
  // As kOutput, for a file nothing reads after a stop (a script that is run
  // and deleted by the same run): neither its bytes nor its name are synced,
  // nor is its removal.
  kScratchOutput,
  kRecordReadWrite,  // existing file, record access, takes the store lock
  kRecordWrite,
  kRecordRead,
};

// Sequential line output, synced or scratch.
inline bool IsLineOutput(OpenMode mode) {
  return mode == OpenMode::kOutput || mode == OpenMode::kScratchOutput;
}

// File services with DOS semantics: drive letters, backslash paths, names
// whose case does not matter, fixed file numbers, DOS error codes. Every
// failure is raised as a RunError with the code the error table names. What
// only the command interpreter needs is in ShellServices.
class FileServices {
 public:
  virtual ~FileServices() = default;

  // Opens `path` as file `number`. Raises 53 missing file, 76 missing
  // directory, 64 bad name, 68 missing drive, 55 number in use or file
  // already open, 67 no handle, 70 lock or sharing violation, 75 refused.
  virtual void Open(int number, const Text& path, OpenMode mode) = 0;
  // Opens `path` for input as Open does, but answers false instead of
  // raising 53 or 76, for callers to whom a missing file is an expected
  // outcome; every other failure is raised as by Open.
  virtual bool OpenIfPresent(int number, const Text& path) {
    try {
      Open(number, path, OpenMode::kInput);
    } catch (const RunError& error) {
      if (error.code() == kFileNotFound || error.code() == kPathNotFound) return false;
      throw;
    }
    return true;
  }
  // Closes `number`: buffered bytes are written and a written file is synced
  // to disk. A number that is not open is left alone. On failure the file is
  // closed all the same and the error raised.
  virtual void Close(int number) = 0;
  // Closes every open file; the first failure is raised after all are closed.
  virtual void CloseAll() = 0;
  virtual bool IsOpen(int number) const = 0;

  // Reads up to `size` bytes at the file position; 0 at the end of the file.
  // Record files read through a window of the file; a read sees every
  // write before it.
  virtual std::size_t Read(int number, char* data, std::size_t size) = 0;
  // The next unread bytes of an input file, without consuming them: empty
  // only at the end of the file. The view lasts until the next call on the
  // file.
  virtual std::string_view ReadAhead(int number) = 0;
  // Consumes `count` bytes of what ReadAhead showed.
  virtual void Consume(int number, std::size_t count) = 0;
  // Writes all of `bytes` at the file position or none of them: when the
  // system takes only part, the file is cut back to its former length and
  // 61 is raised. Output files write whole calls only, so a line is never
  // split. Output files and the writes that append to a record file are
  // gathered: their failure is raised by a later call on the file, Close at
  // the latest.
  virtual void Write(int number, std::string_view bytes) = 0;
  virtual void Seek(int number, std::uint64_t position) = 0;
  virtual std::uint64_t Length(int number) = 0;

  // Removes one ordinary file: 53 missing, 75 read-only or refused, 55 open.
  virtual void Delete(const Text& path) = 0;
  // Renames a file on one drive and never replaces one: 53 missing source,
  // 76 missing directory, 58 target exists, 74 two drives, 64 wildcard,
  // 55 open, 5 any other refusal. Both files stay as they were on failure.
  virtual void Rename(const Text& from, const Text& to) = 0;
  // Sets the current directory of the drive the path names (the current
  // drive when it names none): 76 missing, 75 refused.
  virtual void ChangeDirectory(const Text& path) = 0;

  // True when `path` names an existing ordinary file.
  virtual bool Exists(const Text& path) = 0;
  // The identity of the ordinary file `path` names; nullopt when it names
  // none. Raises as Exists does.
  virtual std::optional<FileIdentity> Identify(const Text& path) = 0;
  // Identify for each of `names`, plain names in `directory` (a DOS path),
  // from one look at the directory: each file's size and time as they are
  // now.
  virtual std::vector<std::optional<FileIdentity>> IdentifyIn(const Text& directory,
                                                              const std::vector<Text>& names) {
    std::vector<std::optional<FileIdentity>> identities;
    identities.reserve(names.size());
    for (const Text& name : names) identities.push_back(Identify(directory + "\\" + name));
    return identities;
  }
  // IdentifyIn where a file's size and time may be as the layer last saw
  // them; which file a name holds is always as it is now.
  virtual std::vector<std::optional<FileIdentity>> IdentifyAsSeenIn(
      const Text& directory, const std::vector<Text>& names) {
    return IdentifyIn(directory, names);
  }
  // Refuses, before anything is written, a place where the run is to put a
  // file of its own: unless `path` names nothing or an ordinary file that is
  // the only name of its data, 75 is raised with a message naming `path`. A
  // symbolic link (one that leads nowhere too), a file with other names, a
  // named pipe, a device and a directory are refused. Nothing is changed.
  virtual void CheckNewFilePlace(const Text& path) { (void)path; }
  // Holds the run lock of `directory` for the rest of the run, as a record
  // access open in it does: 70 when another run holds it, 76 missing.
  virtual void LockDirectory(const Text& directory) = 0;
  // Which directory `directory` (a DOS path) names now, as its device and
  // inode; nullopt where it names none or the layer cannot tell. A store
  // copied, moved or restored elsewhere is told by it.
  virtual std::optional<DirectoryPlace> PlaceOf(const Text& directory) {
    (void)directory;
    return std::nullopt;
  }

  // Syncs the directory that `directory` (a DOS path) names, so that every
  // change in it, by this program or another, is on disk; within a batch at
  // its end. A file system in memory has nothing to sync.
  virtual void SyncChanges(const Text& directory) { (void)directory; }
  // Directory syncs after Delete and Rename are deferred until EndBatch,
  // which syncs every directory changed since BeginBatch. Within a batch
  // the calls rest on one look at each directory until a call meets a
  // change by another program (a name gone), and the first call after the
  // batch looks again.
  virtual void BeginBatch() = 0;
  virtual void EndBatch() = 0;
};

}  // namespace dorozov
