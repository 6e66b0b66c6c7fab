#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "image/disk_image.h"
#include "image/fat_volume.h"
#include "image/image_status.h"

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

}  // namespace dorozov::image
