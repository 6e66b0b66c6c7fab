/*
 * Opens a disk image once and hands out its FAT volumes as Envs. A volume stays open for the
 * image's life, while its Env is remembered only weakly, since the Env holds the image.
 */
#include "image/shared_image.h"

#include "image/image_env.h"
#include "image/partition_table.h"

namespace dorozov::image {

ImageStatus SharedImage::Open(std::unique_ptr<ImageStore> store, std::uint64_t device,
                              std::shared_ptr<SharedImage>* out) {
  std::unique_ptr<DiskImage> disk;
  DOROZOV_IMAGE_TRY(OpenDiskImage(std::move(store), &disk));
  out->reset(new SharedImage(std::move(disk), device));
  return {};
}

ImageStatus SharedImage::EnvOf(int partition, std::shared_ptr<Env>* out) {
  auto found = volumes_.find(partition);
  if (found == volumes_.end()) {
    FatPartition where;
    DOROZOV_IMAGE_TRY(LocateFatPartition(*disk_, partition, &where));
    std::unique_ptr<FatVolume> volume;
    DOROZOV_IMAGE_TRY(FatVolume::Open(*disk_, where, &volume));
    // Stored only after both steps succeed, so a failed request is tried again.
    found = volumes_.emplace(partition, std::move(volume)).first;
  }
  std::weak_ptr<Env>& known = envs_[partition];
  *out = known.lock();
  // An ended Env locks to null, and a new one is built.
  if (*out) return {};
  // Each volume of the image a device of its own.
  const std::uint64_t device = device_ * 131 + static_cast<std::uint64_t>(partition);
  *out = std::make_shared<ImageEnv>(shared_from_this(), *disk_, *found->second, device);
  known = *out;
  return {};
}

}  // namespace dorozov::image
