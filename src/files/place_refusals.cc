/*
 * Builds the errors that turn down a host entry because of its kind, all with the path/file access
 * code and a message naming the file. The functions return the error instead of throwing it, so
 * the caller decides when to raise.
 */
#include "files/place_refusals.h"

#include "files/dos_names.h"
#include "files/dos_path.h"

namespace dorozov {

RunError SymbolicLinkRefusal(const std::string& host_name, const char* file, unsigned line) {
  return RunError(kPathFileAccessError,
                  AsciiUpperSjis(ShownDosName(host_name)) + " is a symbolic link", file, line);
}

std::optional<RunError> NewFilePlaceRefusal(const Text& path, const EntryStat& info,
                                            const char* file, unsigned line) {
  const char* what = nullptr;
  switch (info.kind) {
    case EntryKind::kLink:
      what = " is a symbolic link";
      break;
    case EntryKind::kDirectory:
      what = " is a directory";
      break;
    case EntryKind::kFifo:
      what = " is a named pipe";
      break;
    case EntryKind::kDevice:
      what = " is a device";
      break;
    case EntryKind::kFile:
      // A file with one link passes; with two, another name shares the same data, and writing here
      // would change that as well.
      if (info.links <= 1) return std::nullopt;
      what = " has other names (a hard link)";
      break;
    default:
      what = " is not an ordinary file";
      break;
  }
  RunError error(kPathFileAccessError, path + what, file, line);
  error.set_path(path);
  return error;
}

std::optional<RunError> SpecialFileRefusal(const Text& path, const EntryStat& info,
                                           const char* file, unsigned line) {
  if (info.kind != EntryKind::kFifo && info.kind != EntryKind::kDevice) return std::nullopt;
  // Passes file and line on, so the error carries the place of the outer caller and not this one.
  return NewFilePlaceRefusal(path, info, file, line);
}

}  // namespace dorozov
