#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "image/disk_image.h"
#include "image/fat_volume.h"
#include "image/image_status.h"
#include "image/shared_image.h"

namespace dorozov::image {

// A drive setting that names an image: the image file's path and which of
// its FAT partitions, from 1. "disk.hdi" is the first, "disk.hdi#2" the
// second; a '#' not followed by digits alone is part of the path.
struct ImageSpec {
  std::string path;
  int partition = 1;
};
ImageSpec ParseImageSpec(std::string_view setting);

// One FAT volume of an image file, with the disk it lies on.
struct ImageDrive {
  std::unique_ptr<DiskImage> disk;
  std::unique_ptr<FatVolume> volume;
};

// Opens the image `spec` names (for writing too where `writable`), finds
// its container and partition, and checks the volume (FatVolume::Open).
ImageStatus OpenImageDrive(const ImageSpec& spec, bool writable, ImageDrive* out);

// The image a drive setting names, or nullopt where it names none: the
// setting itself, or the part before "#N", is a regular file (links
// followed). A directory, or nothing, stays a host directory's setting.
std::optional<ImageSpec> ImageOfSetting(const std::string& setting);

// The images the drive settings of one run name, each opened once: drives
// naming partitions of one image (by any path) share its descriptor, its
// lock and its checked volumes.
class ImageDriveSet {
 public:
  // Images are opened for writing too where `writable` and this process
  // may write them; else for reading only.
  explicit ImageDriveSet(bool writable) : writable_(writable) {}

  // The Env of the volume `spec` names; an error naming the image where it
  // cannot be opened, is of no container it can read, has no such FAT
  // partition, or its volume is damaged.
  ImageStatus EnvOf(const ImageSpec& spec, std::shared_ptr<Env>* out);

 private:
  bool writable_;
  // By the image file's device and inode.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<SharedImage>> images_;
};

}  // namespace dorozov::image
