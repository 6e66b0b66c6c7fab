#pragma once

#include "host/env.h"

namespace dorozov {

// The Env of the host itself: directory and file handles are descriptors,
// whole paths are host paths, and each call is the one system call it
// names (a write or read is one transfer, a short one returned as it is).
class PosixEnv final : public Env {
 public:
  // The one POSIX Env of the process.
  static PosixEnv& Instance();

  int OpenDirectory(std::string_view path, Dir& dir, bool inheritable) override;
  int CloseDirectory(Dir dir) override;
  int List(Dir dir, std::vector<ListedEntry>& entries) override;
  int ListEach(Dir dir, const std::function<void(const ListedEntry&)>& visit) override;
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
};

}  // namespace dorozov
