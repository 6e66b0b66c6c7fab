#include "image/image_drive.h"

#include "image/partition_table.h"

namespace dorozov::image {

ImageSpec ParseImageSpec(std::string_view setting) {
  const std::size_t hash = setting.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == setting.size() || hash + 4 < setting.size()) {
    return {std::string(setting), 1};
  }
  int number = 0;
  for (std::size_t at = hash + 1; at < setting.size(); ++at) {
    if (setting[at] < '0' || setting[at] > '9') return {std::string(setting), 1};
    number = number * 10 + (setting[at] - '0');
  }
  return {std::string(setting.substr(0, hash)), number};
}

ImageStatus OpenImageDrive(const ImageSpec& spec, bool writable, ImageDrive* out) {
  std::unique_ptr<ImageStore> store;
  DOROZOV_IMAGE_TRY(OpenImageFile(spec.path, writable, &store));
  ImageDrive drive;
  DOROZOV_IMAGE_TRY(OpenDiskImage(std::move(store), &drive.disk));
  FatPartition partition;
  DOROZOV_IMAGE_TRY(LocateFatPartition(*drive.disk, spec.partition, &partition));
  DOROZOV_IMAGE_TRY(FatVolume::Open(*drive.disk, partition, &drive.volume));
  *out = std::move(drive);
  return {};
}

}  // namespace dorozov::image
