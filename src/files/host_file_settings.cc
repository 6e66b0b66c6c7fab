/*
 * Turns environment strings and the process's working directory into drive settings. Drive values
 * are stored as given; DriveSettingHostPath joins a relative one to the directory it is handed.
 */
#include "files/host_file_settings.h"

#include <unistd.h>

#include <climits>
#include <string_view>

#include "files/host_names.h"

namespace dorozov {

namespace {

constexpr std::string_view kDriveVariable = "DOROZOV_DRIVE_";
constexpr std::string_view kDefaultDriveVariable = "DOROZOV_DEFAULT_DRIVE";

char UpperLetter(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c;
}

bool IsDriveLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

HostFileSettings HostFileSettings::FromEnvironment(const std::vector<std::string>& environment) {
  HostFileSettings settings;
  for (const std::string& entry : environment) {
    // The first '=' ends the name, so a value may itself contain '='.
    std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, equals);
    std::string value = entry.substr(equals + 1);
    // The exact length keeps out longer names, and the letter must already be a capital. A
    // repeated drive keeps its last value.
    if (name.size() == kDriveVariable.size() + 1 &&
        name.substr(0, kDriveVariable.size()) == kDriveVariable && IsDriveLetter(name.back())) {
      settings.drive_roots[name.back()] = value;
    } else if (name == kDefaultDriveVariable && !value.empty() &&
               IsDriveLetter(UpperLetter(value[0])) &&
               (value.size() == 1 || value.substr(1) == ":")) {
      // "d" and "d:" both give 'D'; "d:/" leaves the drive unchanged.
      settings.current_drive = UpperLetter(value[0]);
    }
  }
  char buffer[PATH_MAX];
  settings.working_directory = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
  return settings;
}

std::string DriveSettingHostPath(const std::string& value, const std::string& working_directory) {
  // An empty value counts as relative: "/w" gives "/w/".
  return !value.empty() && value[0] == '/' ? value : JoinHostPath(working_directory, value);
}

}  // namespace dorozov
