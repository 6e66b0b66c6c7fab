#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.h"

namespace dorozov {

// An Env in memory, for tests and fuzzers that do not need the disk: a tree
// of directories and files under "/", names that differ in case as on the
// host, no links to follow. Every change moves a clock on by kTick_ns, so
// two states of a file or directory never share a time; a file's inode is a
// number that stays with it through renames. Nothing is synced, and locks
// are always granted (one process).
class MemoryEnv final : public Env {
 public:
  // How far apart the times of two successive changes lie: more than the
  // tolerance of FileIdentity::SameAs.
  static constexpr std::int64_t kTick_ns = 10'000'000'000;

  MemoryEnv();

  // Creates or replaces the file `path` (a whole path) with the directories
  // above it; `read_only` leaves it no write permission.
  void AddFile(std::string_view path, std::string_view bytes, bool read_only = false);
  // Creates the directory `path` and those above it.
  void AddDirectory(std::string_view path);
  // The bytes of the file `path`; nullopt when there is none.
  std::optional<std::string> FileBytes(std::string_view path) const;

  int OpenDirectory(std::string_view path, Dir& dir, bool inheritable) override;
  int CloseDirectory(Dir dir) override;
  int List(Dir dir, std::vector<ListedEntry>& entries) override;
  int SyncDirectory(Dir dir) override;
  int Lock(Dir dir, long& holder) override;
  int Traits(Dir dir, std::string_view name, FileSystemTraits& traits) override;
  int Stat(Dir dir, std::string_view name, unsigned flags, EntryStat& info) override;
  int Access(Dir dir, std::string_view name, unsigned flags) override;
  int Canonical(std::string_view path, std::string& canonical) override;
  int RenameNoReplace(Dir from_dir, std::string_view from, Dir to_dir,
                      std::string_view to) override;
  int Rename(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override;
  int Link(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to) override;
  int Unlink(Dir dir, std::string_view name) override;
  int Open(Dir dir, std::string_view name, unsigned flags, File& file) override;
  int Close(File file) override;
  int Read(File file, std::uint64_t offset, char* data, std::size_t size,
           std::size_t& done) override;
  int Write(File file, std::uint64_t offset, const char* data, std::size_t size,
            std::size_t& done) override;
  int Truncate(File file, std::uint64_t length) override;
  int Sync(File file) override;
  int StatFile(File file, EntryStat& info) override;
  int SetBlocking(File file) override;

 private:
  struct Node {
    EntryKind kind = EntryKind::kFile;
    std::uint32_t mode = 0644;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;  // names that hold it
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::string bytes;                                   // a file's
    std::map<std::string, std::shared_ptr<Node>> names;  // a directory's
    std::weak_ptr<Node> parent;                          // a directory's
  };
  struct OpenNode {
    std::shared_ptr<Node> node;
    bool writes = false;
  };
  // Where a name lies: its directory and the last name of the path.
  struct Place {
    std::shared_ptr<Node> directory;
    std::string name;
  };

  std::shared_ptr<Node> NewNode(EntryKind kind);
  void Touch(Node& node);
  // The directory a name is reached from: the handle's, or the root for a
  // whole path.
  std::shared_ptr<Node> Start(Dir dir) const;
  // The directory that holds the last name of `name` (reached from `dir`)
  // and that name: ENOENT or ENOTDIR on the way.
  int PlaceOf(Dir dir, std::string_view name, Place& place) const;
  // The node `name` names; nullptr, with the error, when none.
  std::shared_ptr<Node> Find(Dir dir, std::string_view name, int& error) const;
  static EntryStat StatOf(const Node& node);
  int RenameAs(Dir from_dir, std::string_view from, Dir to_dir, std::string_view to, bool replace);
  Node* FileOf(File file);
  std::shared_ptr<Node> MakeDirectories(std::string_view path);

  std::shared_ptr<Node> root_;
  std::int64_t clock_ = 0;
  std::uint64_t next_inode_ = 1;
  std::vector<std::shared_ptr<Node>> directories_;  // by handle
  std::vector<OpenNode> files_;                     // by handle
};

}  // namespace dorozov
