#include "sequence/first_contact_hint.h"

#include <fstream>
#include <string_view>

#include "base/sjis_codec.h"
#include "console/display_encoding.h"
#include "files/dos_path.h"
#include "files/host_names.h"
#include "image/image_drive.h"
#include "sequence/image_drives.h"

namespace dorozov {

namespace {

constexpr std::string_view kSeeHelp = "; see dorozov --help.";

std::optional<std::string> EnvironmentValue(const std::vector<std::string>& environment,
                                            const std::string& name) {
  const std::string prefix = name + "=";
  for (const std::string& entry : environment) {
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
  }
  return std::nullopt;
}

// A host path as UTF-8 text: a name in Shift-JIS bytes (unpacked from an old
// archive) is converted like the program's own names, so that the line can
// be written in one encoding.
std::string HostText(const std::string& host_path) {
  std::string text;
  std::size_t start = 0;
  while (start <= host_path.size()) {
    std::size_t slash = host_path.find('/', start);
    if (slash == std::string::npos) slash = host_path.size();
    const std::string_view name = std::string_view(host_path).substr(start, slash - start);
    text += IsUtf8(name) ? std::string(name) : SjisToUtf8(name, nullptr, true);
    if (slash < host_path.size()) text += '/';
    start = slash + 1;
  }
  return text;
}

// `line` (UTF-8) in the encoding of the user's locale; a character that
// Shift-JIS lacks becomes "?".
std::string ForDisplay(const std::string& line, DisplayEncoding encoding) {
  if (encoding == DisplayEncoding::kUtf8) return line;
  return Utf8ToSjis(Composed(line), nullptr, true);
}

// The largest CONFIG.DAT looked at for its line ends.
constexpr std::streamsize kConfigurationLookLimit = 1 << 20;

// True when the host file `host_path` holds LF bytes but no CR LF: a file
// written with host line ends, which reads as one line.
bool HasOnlyLfLineEnds(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return false;
  std::string text(static_cast<std::size_t>(kConfigurationLookLimit), '\0');
  in.read(text.data(), kConfigurationLookLimit);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text.find('\n') != std::string::npos && text.find("\r\n") == std::string::npos;
}

bool NamesConfiguration(const DosPath& path) {
  return !path.components.empty() && AsciiUpperSjis(path.components.back()) == "CONFIG.DAT";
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

// Where the drive CONFIG.DAT was looked for on is a disk image, the hint
// names the image and the directory in it, and says how to read one on the
// host instead.
std::string MissingConfigurationHint(const RunError& error, char drive, HostFileServices& files,
                                     const std::vector<std::string>& environment) {
  const std::string looked_at = HostText(files.HostPath(error.path()));
  const std::optional<std::string> value =
      EnvironmentValue(environment, std::string("DOROZOV_DRIVE_") + drive);
  if (value && !value->empty() && image::ImageOfSetting(files.DriveSettingPath(*value))) {
    return "dorozov: CONFIG.DAT not found: looked for " + looked_at + " in the disk image " +
           HostText(*value) + " (drive " + std::string{drive, ':'} +
           "). Put it there, or set DOROZOV_DEFAULT_DRIVE to a drive on the host and run "
           "dorozov in the directory that holds it" +
           std::string(kSeeHelp);
  }
  return "dorozov: CONFIG.DAT not found: looked for " + looked_at +
         ". Run dorozov in the directory that holds the store's CONFIG.DAT" + std::string(kSeeHelp);
}

std::optional<std::string> MissingDirectoryHint(const DosPath& path, char drive,
                                                HostFileServices& files) {
  // The outermost directory on the path that the host does not have.
  for (std::size_t count = 1; count <= path.components.size(); ++count) {
    const Text prefix = DosPrefix(path, count);
    const HostFileServices::HostEntry entry = files.Inspect(prefix);
    if (entry.directory) continue;
    const std::string& host = entry.host_path;
    const std::string root = files.HostPath(Text{drive, ':', '\\'});
    return "dorozov: directory " + SjisToUtf8(prefix, nullptr, true) + " not found: looked for " +
           HostText(host) + " (drive " + drive + ": is " + HostText(root) +
           "). Check the directory settings in CONFIG.DAT and DOROZOV_DRIVE_" + drive +
           std::string(kSeeHelp);
  }
  return std::nullopt;
}

std::string MissingDriveHint(char drive, HostFileServices& files,
                             const std::vector<std::string>& environment) {
  const std::string variable = std::string("DOROZOV_DRIVE_") + drive;
  const std::string start = "dorozov: drive " + std::string{drive, ':'} + " is not available: ";
  const std::string advice = ". Set " + variable + " to the host directory that is the root of " +
                             std::string{drive, ':'} + std::string(kSeeHelp);
  std::optional<std::string> value = EnvironmentValue(environment, variable);
  if (!value) return start + "it is the working directory, which is gone" + advice;
  if (value->empty()) return start + variable + " is empty" + advice;
  const std::string host = files.DriveSettingPath(*value);
  if (const std::optional<std::string> refusal = ImageRefusal(host))
    return start + variable + " names a disk image that cannot be used: " + *refusal +
           std::string(kSeeHelp);
  return start + variable + " names " + HostText(host) + ", which is not a directory" + advice;
}

// An input that ended too soon while CONFIG.DAT was read names no file (the
// reader raises it without one); a CONFIG.DAT with host line ends is then
// the cause that a first run meets.
std::optional<std::string> LineEndHint(const RunError& error, HostFileServices& files) {
  if (!error.path().empty() && !NamesConfiguration(ParseDosPath(error.path(), true)))
    return std::nullopt;
  if (!HasOnlyLfLineEnds(files.HostPath("CONFIG.DAT"))) return std::nullopt;
  return std::string(
      "dorozov: CONFIG.DAT has LF line ends; it needs CR LF (for example: sed -i 's/$/\\r/' "
      "CONFIG.DAT)");
}

std::optional<std::string> HintText(const RunError& error, HostFileServices& files,
                                    const std::vector<std::string>& environment) {
  const int code = error.code();
  if (code == kInputPastEndOfFile) return LineEndHint(error, files);
  if (error.path().empty()) return std::nullopt;
  if (code != kFileNotFound && code != kPathNotFound && code != kDeviceUnavailable)
    return std::nullopt;
  const DosPath path = ParseDosPath(error.path(), true);
  const char drive = path.drive != 0 ? path.drive : files.CurrentDrive();
  switch (code) {
    case kFileNotFound:
      if (!NamesConfiguration(path)) return std::nullopt;
      return MissingConfigurationHint(error, drive, files, environment);
    case kPathNotFound:
      return MissingDirectoryHint(path, drive, files);
    default:
      return MissingDriveHint(drive, files, environment);
  }
}

}  // namespace

std::optional<std::string> FirstContactHint(const RunError& error, HostFileServices& files,
                                            const std::vector<std::string>& environment) {
  try {
    std::optional<std::string> hint = HintText(error, files, environment);
    if (!hint) return std::nullopt;
    return ForDisplay(*hint, LocaleDisplayEncoding());
  } catch (const RunError&) {
    // A path that cannot be looked at again gets no hint.
    return std::nullopt;
  }
}

}  // namespace dorozov
