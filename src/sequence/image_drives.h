#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/host_file_settings.h"

namespace dorozov {

// The drive settings of a run from its environment, as
// HostFileSettings::FromEnvironment reads them, with each drive whose
// DOROZOV_DRIVE_<L> names a disk image ("disk.hdi" for its first FAT
// partition, "disk.hdi#2" for the second) lying on that volume: drives that
// name partitions of one image share one open image. The images are opened
// for writing where this process may write them, also for the dry run and
// the check, which write nothing but report what a run would meet. A setting naming an image that
// cannot be used leaves the drive missing, as a setting naming no directory does; ImageRefusal
// tells why.
HostFileSettings DriveSettingsOf(const std::vector<std::string>& environment);

// Why the drive setting `host_path` (a host path, "#N" kept) names a disk
// image that cannot be used, in words that name the image; nullopt where it
// names no image, or one that opens.
std::optional<std::string> ImageRefusal(const std::string& host_path);

}  // namespace dorozov
