#include "files/host_errors.h"

#include <cerrno>
#include <string>

#include "base/run_error.h"
#include "files/dos_path.h"

namespace dorozov {

int DosErrorFor(int error_number, HostAction action) {
  const bool rename = action == HostAction::kRename;
  switch (error_number) {
    case ENOENT:
      if (action == HostAction::kOpen || action == HostAction::kDelete || rename)
        return kFileNotFound;
      if (action == HostAction::kLookup || action == HostAction::kCreate ||
          action == HostAction::kChangeDirectory)
        return kPathNotFound;
      break;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case ENAMETOOLONG:
    case EILSEQ:
      return kBadFileName;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOMEM:
      return kOutOfMemory;
    case EROFS:
    case EWOULDBLOCK:
    case ETXTBSY:
      return kPermissionDenied;
    case EBUSY:
      return rename ? kIllegalFunctionCall : kPermissionDenied;
    case EACCES:
    case EPERM:
    case EISDIR:
      return rename ? kIllegalFunctionCall : kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
      // A file that cannot be created for want of room: DOS says the
      // directory is full.
      return action == HostAction::kCreate ? kTooManyFiles : kDiskFull;
    case EFBIG:
      return kDiskFull;
    case EEXIST:
    case ENOTEMPTY:
      if (rename) return kFileAlreadyExists;
      break;
    case EXDEV:
      if (rename) return kRenameAcrossDisks;
      break;
    case EINVAL:
      if (rename) return kIllegalFunctionCall;
      break;
    case ENODEV:
    case ENXIO:
      return kDeviceUnavailable;
    default:
      break;
  }
  // A record transfer that the system fails for a reason of its own.
  if (action == HostAction::kRecordTransfer) return kPathFileAccessError;
  return kDeviceIoError;
}

namespace {

// Why the host refused a name for the length of its host path.
constexpr std::string_view kHostPathTooLong = "the host path is longer than the system allows";

// The message of that refusal before the path is known.
std::string TooLongMessage() {
  return std::string(ErrorMessage(kBadFileName)) + " (" + std::string(kHostPathTooLong) + ")";
}

// `path` short enough to show: past 160 bytes, its drive and root, "...",
// and its last two names.
std::string ShortenedPath(std::string_view path) {
  constexpr std::size_t kShownAtMost = 160;
  if (path.size() <= kShownAtMost) return std::string(path);
  DosPath parsed;
  try {
    parsed = ParseDosPath(path);
  } catch (const RunError&) {
    return std::string(path.substr(0, kShownAtMost)) + "...";
  }
  std::string shown;
  if (parsed.drive != 0) shown = std::string(1, parsed.drive) + ":";
  if (parsed.absolute) shown += "\\";
  shown += "...";
  const std::size_t count = parsed.components.size();
  for (std::size_t i = count > 2 ? count - 2 : 0; i < count; ++i)
    shown += "\\" + parsed.components[i];
  return shown;
}

}  // namespace

void RaiseHostError(int error_number, HostAction action, const char* file, unsigned line) {
  const int code = DosErrorFor(error_number, action);
  if (error_number == ENAMETOOLONG) throw RunError(code, TooLongMessage(), file, line);
  throw RunError(code, file, line);
}

void AttachPath(RunError& error, std::string_view path) {
  if (!error.path().empty()) return;
  if (error.code() == kBadFileName && error.message() == TooLongMessage()) {
    // Which file it is, the table text alone would not say.
    error = RunError(kBadFileName, std::string(ErrorMessage(kBadFileName)) + ": " +
                                       ShortenedPath(path) + " (" + std::string(kHostPathTooLong) +
                                       ")");
  }
  error.set_path(std::string(path));
}

}  // namespace dorozov
