#include "files/host_errors.h"

#include <cerrno>

#include "base/run_error.h"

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

void RaiseHostError(int error_number, HostAction action, const char* file, unsigned line) {
  throw RunError(DosErrorFor(error_number, action), file, line);
}

void AttachPath(RunError& error, std::string_view path) {
  if (error.path().empty()) error.set_path(std::string(path));
}

}  // namespace dorozov
