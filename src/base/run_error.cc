#include "base/run_error.h"

#include <cstdio>

namespace dorozov {

namespace {

struct ErrorEntry {
  int code;
  std::string_view message;
};

constexpr ErrorEntry kErrorTable[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kSubscriptOutOfRange, "Subscript out of range"},
    {kTypeMismatch, "Type mismatch"},
    {kInternalError, "Internal error"},
    {kFileNotFound, "File not found"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIoError, "Device I/O error"},
    {kFileAlreadyExists, "File already exists"},
    {kDiskFull, "Disk full"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kRenameAcrossDisks, "Rename across disks"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
    {kEntryNumbersOutOfOrder, "Entry numbers not ascending"},
    {kDirectoryWithoutDrive, "Directory setting without drive"},
    {kNewNumberTooLong, "New entry number too long"},
    {kDataFilesNotRenamed, "Data files not renamed"},
    {kUnfinishedRun, "Unfinished run found"},
    {kEntryNumberNotWhole, "Entry number not a positive whole number"},
    {kIndexReadOnly, "Index file is read-only"},
};

// The part of a source file's name below the project's root: from its last
// "src/" folder on ("/home/me/dorozov/src/x.cc" and "./src/x.cc" are both
// "src/x.cc"), else without a leading "./". The compiler names a file by
// the path it was given, which differs between checkouts and build trees.
std::string_view ProjectPath(std::string_view file) {
  const std::size_t folder = file.rfind("/src/");
  if (folder != std::string_view::npos) return file.substr(folder + 1);
  while (file.starts_with("./")) file.remove_prefix(2);
  return file;
}

// A stable 16-bit value for the source file, so that one raising place
// always shows the same code position, whichever directory it was built in.
unsigned SegmentOf(const char* file) {
  unsigned hash = 0x811C;
  for (const char c : ProjectPath(file))
    hash = (hash * 31u + static_cast<unsigned char>(c)) & 0xFFFFu;
  return hash;
}

}  // namespace

std::string_view ErrorMessage(int code) {
  for (const ErrorEntry& entry : kErrorTable) {
    if (entry.code == code) return entry.message;
  }
  return "Unprintable error";
}

RunError::RunError(int code, const char* file, unsigned line)
    : RunError(code, std::string(ErrorMessage(code)), file, line) {}

RunError::RunError(int code, std::string message, const char* file, unsigned line)
    : code_(code),
      message_(std::move(message)),
      segment_(SegmentOf(file)),
      offset_(line & 0xFFFFu) {}

std::string RunError::CodePosition() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment_ & 0xFFFFu, offset_ & 0xFFFFu);
  return text;
}

}  // namespace dorozov
