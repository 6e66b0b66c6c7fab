#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The words after a DEL or REN command. No command takes more than two, and
// a line with more acts on none of them: only the first two are kept, and
// the count of all of them.
class BatchWords {
 public:
  static constexpr std::size_t kKept = 2;

  void clear() {
    count_ = 0;
    rest_ = {};
  }
  // What the split learnt of word `i` (i < kKept) on its way through it.
  // Whether DirectoryPart(word) is empty: the word names no directory and
  // no drive.
  bool NameOnly(std::size_t i) const { return (traits_[i] & kHasDirectory) == 0; }
  // Whether the word holds a "*" or a "?".
  bool Wild(std::size_t i) const { return (traits_[i] & kHasWildcard) != 0; }
  // How many words the line holds.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Word `i`, for i < kKept.
  std::string_view operator[](std::size_t i) const { return words_[i]; }
  // The words kept.
  const std::string_view* begin() const { return words_.data(); }
  const std::string_view* end() const { return words_.data() + (count_ < kKept ? count_ : kKept); }
  // The text from the first word not kept to the end; empty when all are.
  std::string_view rest() const { return rest_; }

 private:
  friend void SplitAtBlanks(std::string_view text, BatchWords& words);
  static constexpr std::uint8_t kHasDirectory = 1;
  static constexpr std::uint8_t kHasWildcard = 2;
  void push_back(std::string_view word, std::uint8_t traits) {
    if (count_ < kKept) {
      words_[count_] = word;
      traits_[count_] = traits;
    }
    ++count_;
  }

  std::array<std::string_view, kKept> words_{};
  std::array<std::uint8_t, kKept> traits_{};
  std::size_t count_ = 0;
  std::string_view rest_;
};

// The words of `text`, split at spaces and tabs; Shift-JIS double-byte
// characters are never split.
void SplitAtBlanks(std::string_view text, BatchWords& words);

// The parts of a line are views into the parsed text.
struct BatchLine {
  BatchVerb verb = BatchVerb::kEmpty;
  // kDrive: the drive letter, upper case.
  char drive = 0;
  // kEchoText: the text to show. kChangeDirectory: the path, without the
  // spaces and tabs around it; empty when the line names none.
  std::string_view text;
  // kDelete, kRename: the words after the command, split at spaces and tabs.
  BatchWords arguments;
  // The line without its leading spaces and tabs, as it is echoed.
  std::string_view shown;
};

// Parses one script line (without its line end). The command word is
// matched without regard to case and ends at a space, a tab, a backslash or
// a dot, so "CD\X" and "CD.." name CD. Arguments are taken literally:
// "|", "<", ">" and "%" are ordinary characters. Shift-JIS double-byte
// characters are never split, so a trail byte 0x5C is not a backslash.
BatchLine ParseBatchLine(std::string_view line);
// The same into `parsed`, all of whose parts are replaced.
void ParseBatchLine(std::string_view line, BatchLine& parsed);

// The directory part of a DOS path: everything up to and including its last
// backslash or slash, or its drive prefix "X:" when it has neither; empty for
// a bare name. Shift-JIS aware.
std::string_view DirectoryPart(std::string_view path);

// True when the last name of `path` (after DirectoryPart) holds a dot.
bool HasExtension(std::string_view path);

}  // namespace dorozov
