/*
 * Builds a FAT16 image in a temporary directory, has a fusefat child process serve it at a mount
 * point, and copies trees onto it. Create checks the device and the tools first, then makes and
 * formats the image, then calls Mount. Mount and Unmount both judge the state by IsMountPoint, and
 * file_system_ is set just while a child is owned. Remount relies on Unmount having waited for the
 * old child before Mount starts a new one on the same image.
 */
#include "testing/fat_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/store_builder.h"

namespace dorozov::testing {

namespace fs = std::filesystem;

namespace {

// The first of `candidates` that is an executable file, else "".
std::string FindTool(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// The directory is the root of another file system than its parent.
bool IsMountPoint(const std::string& path) {
  struct stat self {};
  struct stat parent {};
  if (stat(path.c_str(), &self) != 0) return false;
  if (stat((fs::path(path) / "..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

}  // namespace

std::unique_ptr<FatVolume> FatVolume::Create(int mebibytes, std::string* why_not) {
  // Opened as a probe and closed at once: a missing or forbidden device is reported here and not
  // as a failed mount later.
  int device = open("/dev/fuse", O_RDWR);
  if (device < 0) {
    *why_not = "/dev/fuse cannot be opened (no FUSE here, or not permitted)";
    return nullptr;
  }
  close(device);
  std::unique_ptr<FatVolume> volume(new FatVolume());
  volume->fuse_program_ = FindTool({"/usr/bin/fusefat", "/usr/local/bin/fusefat"});
  volume->unmount_program_ = FindTool(
      {"/usr/bin/fusermount", "/bin/fusermount", "/usr/bin/fusermount3", "/bin/fusermount3"});
  std::string mkfs = FindTool({"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat", "/usr/bin/mkfs.fat"});
  if (volume->fuse_program_.empty() || volume->unmount_program_.empty() || mkfs.empty()) {
    *why_not = "fusefat, fusermount or mkfs.fat is not installed";
    return nullptr;
  }
  volume->image_ = volume->dir_ / "fat16.img";
  volume->mount_point_ = volume->dir_ / "mnt";
  fs::create_directory(volume->mount_point_);
  {
    std::error_code error;
    WriteFileBytes(volume->image_, "");
    // resize_file needs an existing file, hence the empty write before it. The cast comes before
    // the shift so that large sizes do not overflow int: 16 gives 16777216 bytes, and 2048 would
    // already be too much for 32 signed bits.
    fs::resize_file(volume->image_, static_cast<std::uintmax_t>(mebibytes) << 20, error);
    if (error) {
      *why_not = "the image cannot be made: " + error.message();
      return nullptr;
    }
  }
  ProgramResult made = RunHeadless(
      {.program = mkfs, .arguments = {"-F", "16", volume->image_}, .timeout_seconds = 30});
  if (made.exit_code != 0) {
    *why_not = "mkfs.fat failed: " + made.errors;
    return nullptr;
  }
  if (!volume->Mount(why_not)) return nullptr;
  return volume;
}

FatVolume::~FatVolume() { Unmount(); }

bool FatVolume::Mount(std::string* why_not) {
  // In the foreground, so that the process is ours to wait for.
  file_system_ = std::make_unique<SpawnedProgram>(SpawnOptions{
      .program = fuse_program_, .arguments = {"-f", "-o", "rw+", image_, mount_point_}});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The mount is looked for before the child's end and the deadline, so a volume that appears late
  // still counts. Both failures reset file_system_, which makes a later Unmount, also the
  // destructor's, return at once.
  while (!IsMountPoint(mount_point_)) {
    if (std::optional<ProgramEnd> end = file_system_->Poll()) {
      *why_not = "fusefat could not mount the image (" + Describe(*end) + ")";
      file_system_.reset();
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      *why_not = "fusefat did not mount the image within 10 s";
      file_system_.reset();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FatVolume::Unmount() {
  if (!file_system_) return;
  // A process that still has a file open keeps the volume busy for a while.
  for (int attempt = 0; attempt < 100 && IsMountPoint(mount_point_); ++attempt) {
    ProgramResult result = RunHeadless(
        {.program = unmount_program_, .arguments = {"-u", mount_point_}, .timeout_seconds = 30});
    // A failed unmount is tried again after 100 ms, up to 100 times; the loop also ends once the
    // directory is no longer a mount point.
    if (result.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Unmounted, the process writes what it holds to the image and ends.
  file_system_->WaitOrKill(std::chrono::seconds(30));
  file_system_.reset();
}

bool FatVolume::Remount(std::string* why_not) {
  Unmount();
  return Mount(why_not);
}

void CopyTreePlainly(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    // An entry from/a/b goes to to/a/b. The iterator gives a directory before its contents, so the
    // parent of each target exists by then.
    fs::path target = fs::path(to) / fs::relative(entry.path(), from);
    if (entry.is_directory())
      fs::create_directory(target);
    else if (entry.is_regular_file())
      WriteFileBytes(target.string(), ReadFileBytes(entry.path().string()));
  }
}

}  // namespace dorozov::testing
