#pragma once

#include <memory>
#include <string>

#include "testing/program_runner.h"
#include "testing/spawned_program.h"

namespace dorozov::testing {

// A FAT16 image in a temporary directory, mounted read-write through FUSE
// by a file system process this object owns. The volume is unmounted on
// destruction.
class FatVolume {
 public:
  // A fresh volume of `mebibytes` MiB, or nullptr with `why_not` saying
  // what is missing: the FUSE device, the tools, or a mount that failed.
  static std::unique_ptr<FatVolume> Create(int mebibytes, std::string* why_not);
  ~FatVolume();
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  const std::string& mount_point() const { return mount_point_; }

  // Unmounts the volume, waits for its file system process to end, and
  // mounts the image again: whatever was cached is gone and inode numbers
  // are given anew. False, with `why_not`, when the mount fails.
  bool Remount(std::string* why_not);

 private:
  FatVolume() = default;
  bool Mount(std::string* why_not);
  void Unmount();

  TempDir dir_;
  std::string image_;
  std::string mount_point_;
  std::string fuse_program_;
  std::string unmount_program_;
  std::unique_ptr<SpawnedProgram> file_system_;
};

// Copies every directory and regular file below `from` to `to` with plain
// writes, which a FAT volume takes (no owners or modes are copied).
void CopyTreePlainly(const std::string& from, const std::string& to);

}  // namespace dorozov::testing
