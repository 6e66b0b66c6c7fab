/*
 * Turns a fatal error into one line of advice on the store's setup. FirstContactHint lets through
 * three error codes that come with a path, parses that path and hands over to the builder for its
 * code. The builders look at the host's directories or the environment as they are now, after the
 * failure, and return text without a line end. No value means there is nothing useful to say.
 */
#include "driver/first_contact_hint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include "platform/display_encoding.h"
#include "platform/dos_path.h"

namespace dorozov {

namespace {

// Opens with a semicolon and closes with the full stop, so the text before it must end without
// punctuation.
constexpr std::string_view kSeeHelp = "; see dorozov --help.";

bool IsHostDirectory(const std::string& host_path) {
  // stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
  // counts as no directory.
  struct stat info;
  return ::stat(host_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WorkingDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

std::optional<std::string> EnvironmentValue(const std::vector<std::string>& environment,
                                            const std::string& name) {
  // The "=" keeps a longer name with the same beginning from matching. "NAME=" yields an empty
  // string, which callers can tell from an unset name.
  const std::string prefix = name + "=";
  for (const std::string& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// The DOS text of the first `count` names of `path`.
Text DosPrefix(const DosPath& path, std::size_t count) {
  Text text;
  if (path.drive != 0) text = {path.drive, ':'};
  if (path.absolute) text += '\\';
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '\\';
    text += path.components[i];
  }
  return text;
}

std::string MissingConfigurationHint(const RunError& error, FileServices& files) {
  return "dorozov: CONFIG.DAT not found: looked for " + files.HostPath(error.path()) +
         ". Run dorozov in the directory that holds the store's CONFIG.DAT" + std::string(kSeeHelp);
}

// Tries ever longer prefixes: if C:\A exists and C:\A\B does not, C:\A\B is named even when the
// path goes deeper. When every prefix is a directory by now, there is no hint.
std::optional<std::string> MissingDirectoryHint(const DosPath& path, char drive,
                                                FileServices& files, DisplayConverter& display) {
  // The outermost directory on the path that the host does not have.
  for (std::size_t count = 1; count <= path.components.size(); ++count) {
    const Text prefix = DosPrefix(path, count);
    const std::string host = files.HostPath(prefix);
    if (IsHostDirectory(host)) continue;
    const std::string root = files.HostPath(Text{drive, ':', '\\'});
    return "dorozov: directory " + display.Text(prefix) + " not found: looked for " + host +
           " (drive " + drive + ": is " + root +
           "). Check the directory settings in CONFIG.DAT and DOROZOV_DRIVE_" + drive +
           std::string(kSeeHelp);
  }
  return std::nullopt;
}

std::string MissingDriveHint(char drive, const std::vector<std::string>& environment) {
  const std::string variable = std::string("DOROZOV_DRIVE_") + drive;
  const std::string start = "dorozov: drive " + std::string{drive, ':'} + " is not available: ";
  const std::string advice = ". Set " + variable + " to the host directory that is the root of " +
                             std::string{drive, ':'} + std::string(kSeeHelp);
  std::optional<std::string> value = EnvironmentValue(environment, variable);
  if (!value) return start + "it is the working directory, which is gone" + advice;
  if (value->empty()) return start + variable + " is empty" + advice;
  // A relative value is shown under the working directory: "data" in /home/x becomes /home/x/data.
  const std::string host = (*value)[0] == '/' ? *value : WorkingDirectory() + "/" + *value;
  return start + variable + " names " + host + ", which is not a directory" + advice;
}

}  // namespace

std::optional<std::string> FirstContactHint(const RunError& error, FileServices& files,
                                            const std::vector<std::string>& environment) {
  if (error.path().empty()) return std::nullopt;
  const int code = error.code();
  if (code != kFileNotFound && code != kPathNotFound && code != kDeviceUnavailable)
    return std::nullopt;
  try {
    const DosPath path = ParseDosPath(error.path(), true);
    // A path without a drive letter is taken to be on the current drive, so the hint can still
    // name a setting.
    const char drive = path.drive != 0 ? path.drive : files.CurrentDrive();
    DisplayConverter display(LocaleDisplayEncoding());
    switch (code) {
      case kFileNotFound:
        // Only the last name counts, in either letter case; the test for no components must come
        // first because back() needs one.
        if (path.components.empty() || AsciiUpperSjis(path.components.back()) != "CONFIG.DAT")
          return std::nullopt;
        return MissingConfigurationHint(error, files);
      case kPathNotFound:
        return MissingDirectoryHint(path, drive, files, display);
      // Only kDeviceUnavailable gets here, since the check above turned other codes away.
      default:
        return MissingDriveHint(drive, environment);
    }
  } catch (const RunError&) {
    // A path that cannot be looked at again gets no hint.
    return std::nullopt;
  }
}

}  // namespace dorozov
