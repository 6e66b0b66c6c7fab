#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace dorozov {

// The codes a run can end with. The first group are the system's own error
// codes; the second are the refusals that protect a store from a run that
// would damage it.
enum ErrorCode : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kInternalError = 51,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,

  kEntryNumbersOutOfOrder = 90,
  kDirectoryWithoutDrive = 91,
  kNewNumberTooLong = 92,
  kDataFilesNotRenamed = 93,
  kUnfinishedRun = 94,
  kEntryNumberNotWhole = 95,
  kIndexReadOnly = 96,
};

// The message text of `code`; "Unprintable error" for a code with no entry.
std::string_view ErrorMessage(int code);

// A numbered error that ends the run with the fatal error report. It carries
// the place that raised it, which the report shows as the code position.
class RunError : public std::exception {
 public:
  // The place defaults to the caller's file and line.
  explicit RunError(int code, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE());
  // A refusal whose message names what is wrong, instead of the table text.
  RunError(int code, std::string message, const char* file = __builtin_FILE(),
           unsigned line = __builtin_LINE());

  int code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  // "SSSS:OOOO", four upper-case hexadecimal digits each.
  std::string CodePosition() const;
  const char* what() const noexcept override { return message_.c_str(); }
  // The DOS path of the file or directory the error is about, as the program
  // named it; empty when the raising place named none.
  const std::string& path() const noexcept { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  // More for the host's user than the message says (who holds a lock, say),
  // as host text; shown only on standard error. Empty when there is none.
  const std::string& note() const noexcept { return note_; }
  void set_note(std::string note) { note_ = std::move(note); }

 private:
  int code_;
  std::string message_;
  std::string path_;
  std::string note_;
  unsigned segment_;
  unsigned offset_;
};

// Thrown by CheckBreak and by the question when the break key ends the run.
struct BreakEnd {};

}  // namespace dorozov
