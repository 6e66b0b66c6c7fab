/*
 * Turns a drive setting such as "disk.hdi#2" into an image path and a partition number, and opens
 * the FAT volume these name. ImageOfSetting settles whether a setting means an image at all; its
 * spec then goes to OpenImageDrive for a volume of one's own, or to ImageDriveSet::EnvOf for a
 * shared one. The set keeps opened images by device and inode, so two paths to one file meet in
 * one SharedImage.
 */
#include "image/image_drive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "image/partition_table.h"

namespace dorozov::image {

ImageSpec ParseImageSpec(std::string_view setting) {
  const std::size_t hash = setting.rfind('#');
  // One to three digits may follow the last '#': with "a#1234" hash is 1 and 5 < 6, so the whole
  // text stays the path. The limit also keeps number at 999 or less.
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

std::optional<ImageSpec> ImageOfSetting(const std::string& setting) {
  struct stat info;
  if (setting.empty()) return std::nullopt;
  // The whole setting is tried first, so a file really named "a#2" is found as itself.
  if (::stat(setting.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return ImageSpec{setting, 1};
    return std::nullopt;
  }
  ImageSpec spec = ParseImageSpec(setting);
  // A path left unchanged by the parsing means no number was found, and that path was just looked
  // up in vain.
  if (spec.path == setting) return std::nullopt;
  if (::stat(spec.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return spec;
}

ImageStatus ImageDriveSet::EnvOf(const ImageSpec& spec, std::shared_ptr<Env>* out) {
  struct stat info;
  if (::stat(spec.path.c_str(), &info) != 0) {
    const int error = errno;
    return ImageStatus::Error(error, spec.path + ": " + std::strerror(error));
  }
  const auto key = std::make_pair(static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino));
  auto found = images_.find(key);
  if (found == images_.end()) {
    std::unique_ptr<ImageStore> store;
    ImageStatus opened = OpenImageFile(spec.path, writable_, &store);
    // An image this process may not write is read only, as a store in a
    // directory it may not write is: a run meets the refusals of that.
    if (writable_ && (opened.error_number() == EACCES || opened.error_number() == EROFS))
      opened = OpenImageFile(spec.path, false, &store);
    DOROZOV_IMAGE_TRY(opened);
    std::shared_ptr<SharedImage> image;
    DOROZOV_IMAGE_TRY(
        SharedImage::Open(std::move(store), key.first * 1'000'003 + key.second, &image));
    found = images_.emplace(key, std::move(image)).first;
  }
  return found->second->EnvOf(spec.partition, out);
}

}  // namespace dorozov::image
