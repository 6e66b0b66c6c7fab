#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "host/env.h"
#include "image/disk_image.h"
#include "image/fat_volume.h"
#include "image/image_status.h"
#include "image/image_store.h"

namespace dorozov::image {

// A disk image opened once, with those of its FAT volumes that drives use:
// what the Envs of its volumes share, so that several drives may name
// partitions of one image, each volume checked once and its FAT held once.
class SharedImage : public std::enable_shared_from_this<SharedImage> {
 public:
  // The image in `store`, its container told by its header. `device` tells
  // this image from every other in the stats its Envs give (the image file's
  // device and inode as a rule).
  static ImageStatus Open(std::unique_ptr<ImageStore> store, std::uint64_t device,
                          std::shared_ptr<SharedImage>* out);

  // The Env of FAT volume `partition` (from 1), the volume found and
  // checked the first time it is asked for; while that Env lives, every
  // drive naming the volume is given it, so that they share its listings,
  // locks and syncs above. ENOENT or EIO naming the image where there is no
  // such volume or it is damaged.
  ImageStatus EnvOf(int partition, std::shared_ptr<Env>* out);

  DiskImage& disk() { return *disk_; }

 private:
  SharedImage(std::unique_ptr<DiskImage> disk, std::uint64_t device)
      : disk_(std::move(disk)), device_(device) {}

  std::unique_ptr<DiskImage> disk_;
  std::uint64_t device_;
  std::map<int, std::unique_ptr<FatVolume>> volumes_;
  // Not owned: each Env owns this image.
  std::map<int, std::weak_ptr<Env>> envs_;
};

}  // namespace dorozov::image
