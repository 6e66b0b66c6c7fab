/*
 * Turns drive settings that name a disk image into drives served from that image, and words the
 * reason where an image cannot be opened.
 */
#include "sequence/image_drives.h"

#include <memory>

#include "image/image_drive.h"

namespace dorozov {

HostFileSettings DriveSettingsOf(const std::vector<std::string>& environment) {
  HostFileSettings settings = HostFileSettings::FromEnvironment(environment);
  image::ImageDriveSet images(true);
  for (auto setting = settings.drive_roots.begin(); setting != settings.drive_roots.end();) {
    const std::optional<image::ImageSpec> spec =
        image::ImageOfSetting(DriveSettingHostPath(setting->second, settings.working_directory));
    std::shared_ptr<Env> env;
    // A plain directory, or an image that fails to open, keeps its entry in drive_roots. Only this
    // branch advances the iterator, because erase below already returns the next entry.
    if (!spec || !images.EnvOf(*spec, &env).ok()) {
      ++setting;
      continue;
    }
    settings.drive_envs[setting->first] = HostFileSettings::DriveEnv{std::move(env), "/"};
    setting = settings.drive_roots.erase(setting);
  }
  return settings;
}

std::optional<std::string> ImageRefusal(const std::string& host_path) {
  const std::optional<image::ImageSpec> spec = image::ImageOfSetting(host_path);
  if (!spec) return std::nullopt;
  image::ImageDriveSet images(false);
  std::shared_ptr<Env> env;
  const image::ImageStatus status = images.EnvOf(*spec, &env);
  if (status.ok()) return std::nullopt;
  return status.message();
}

}  // namespace dorozov
