#pragma once

#include <string_view>

namespace dorozov {

class RunError;

// What the layer was doing when the host reported an error; the same errno
// means different things to DOS depending on it.
enum class HostAction {
  kLookup,          // finding a name on a path
  kOpen,            // opening an existing file
  kCreate,          // creating a missing file
  kStreamTransfer,  // reading, writing or syncing a sequential file
  kRecordTransfer,  // reading or writing a record file
  kDelete,
  kRename,
  kChangeDirectory,
  kLock,
  kSync,  // syncing a directory
};

// The DOS error code for host error `error_number` during `action`.
int DosErrorFor(int error_number, HostAction action);

// Raises the RunError that DosErrorFor names.
[[noreturn]] void RaiseHostError(int error_number, HostAction action,
                                 const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE());

// Gives `error` the DOS path `path` unless it already names one, so that the
// innermost operation's path is the one reported. A name the host refused
// for the length of its host path is named in the message too (shortened
// past 160 bytes), with the reason.
void AttachPath(RunError& error, std::string_view path);

}  // namespace dorozov
