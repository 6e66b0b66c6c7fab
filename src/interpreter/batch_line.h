#pragma once

#include <string_view>
#include <vector>

#include "base/text.h"

namespace dorozov {

// What one line of a batch script asks for.
enum class BatchVerb {
  kEmpty,            // nothing but spaces and tabs
  kRemark,           // REM
  kEchoOff,          // ECHO OFF
  kEchoOn,           // ECHO ON
  kEchoStatus,       // ECHO alone: show whether echo is on
  kEchoText,         // ECHO text, ECHO. (an empty text)
  kDrive,            // X:
  kChangeDirectory,  // CD / CHDIR, with or without a path
  kDelete,           // DEL / ERASE
  kRename,           // REN / RENAME
  kUnknown,          // anything else
};

// The parts of a line are views into the parsed text.
struct BatchLine {
  BatchVerb verb = BatchVerb::kEmpty;
  // kDrive: the drive letter, upper case.
  char drive = 0;
  // kEchoText: the text to show. kChangeDirectory: the path, without the
  // spaces and tabs around it; empty when the line names none.
  std::string_view text;
  // kDelete, kRename: the words after the command, split at spaces and tabs.
  std::vector<std::string_view> arguments;
  // The line without its leading spaces and tabs, as it is echoed.
  std::string_view shown;
};

// Parses one script line (without its line end). The command word is
// matched without regard to case and ends at a space, a tab, a backslash or
// a dot, so "CD\X" and "CD.." name CD. Arguments are taken literally:
// "|", "<", ">" and "%" are ordinary characters. Shift-JIS double-byte
// characters are never split, so a trail byte 0x5C is not a backslash.
BatchLine ParseBatchLine(std::string_view line);
// The same into `parsed`, all of whose parts are replaced; the storage of
// its arguments is kept for the next line.
void ParseBatchLine(std::string_view line, BatchLine& parsed);

// The directory part of a DOS path: everything up to and including its last
// backslash or slash, or its drive prefix "X:" when it has neither; empty for
// a bare name. Shift-JIS aware.
std::string_view DirectoryPart(std::string_view path);

// True when the last name of `path` (after DirectoryPart) holds a dot.
bool HasExtension(std::string_view path);

}  // namespace dorozov
