#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.h"
#include "image/disk_image.h"
#include "image/fat_volume.h"

namespace dorozov::image {

// The Env of one FAT volume inside a disk image, so that the DOS file
// services run on the volume as they run on a host directory.
//
// Whole paths start at the volume's root "/". Names are shown as the host
// side spells them: the volume's Shift-JIS bytes in UTF-8 (a name that does
// not convert is shown as its bytes), and a name given in UTF-8 is stored
// in Shift-JIS, so that the DOS layer above turns names as it does on the
// host. Handles are this Env's own numbers. What FAT keeps decides the rest:
// - a stat's inode is the first cluster (an empty file's entry place), not
//   kept through a remount; times are the entry's, to two seconds; a
//   directory's time tells nothing of its changes;
// - a rename never replaces (RenameNoReplace is the volume's own); there
//   are no second names (Link is EPERM) and no links to follow;
// - Sync and SyncDirectory write every change out and fdatasync the image;
// - Lock takes the flock on the image: held until the image is closed, and
//   taken again at no cost by the same run, which locks several directories
//   and may hold several volumes of one image.
class ImageEnv final : public Env {
 public:
  // `owner` keeps `disk` and `volume` alive as long as the Env; `device` is
  // the device number its stats give.
  ImageEnv(std::shared_ptr<void> owner, DiskImage& disk, FatVolume& volume, std::uint64_t device)
      : owner_(std::move(owner)), disk_(disk), volume_(volume), device_(device) {}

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

  // The traits every FAT volume inside an image has.
  static FileSystemTraits VolumeTraits();

 private:
  // The volume path (Shift-JIS names, '/'-separated, "" the root) of `name`
  // in `dir`, "." and ".." applied; EBADF for an unknown handle, ENOENT for
  // a path that climbs above the root.
  int VolumePath(Dir dir, std::string_view name, std::string& path) const;
  EntryStat StatOf(const FatEntry& entry) const;

  std::shared_ptr<void> owner_;
  DiskImage& disk_;
  FatVolume& volume_;
  std::uint64_t device_;
  std::map<Dir, std::string> directories_;  // handle -> volume path
  Dir next_directory_ = 1;
  // An open file: its flags, and for a directory opened for reading (which
  // the host allows; reads then fail) its volume path.
  struct OpenEntry {
    unsigned flags = 0;
    bool directory = false;
    std::string path;
  };
  // Files by the volume's handle; directories by handles from
  // kFirstDirectoryFile, which the volume never reaches.
  std::map<File, OpenEntry> files_;
  static constexpr File kFirstDirectoryFile = 1 << 30;
  File next_directory_file_ = kFirstDirectoryFile;
};

}  // namespace dorozov::image
