#include "interpreter/batch_line.h"

#include <cstddef>

#include "base/shift_jis.h"

namespace dorozov {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// CharLength, told at once for ASCII, which never begins a double-byte
// character.
std::size_t CharLengthAt(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : CharLength(text, pos);
}

bool IsLetter(char c) {
  const char u = AsciiUpper(c);
  return u >= 'A' && u <= 'Z';
}

bool EqualsAsciiUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void ParseEcho(std::string_view rest, BatchLine& line) {
  if (rest.empty()) {
    line.verb = BatchVerb::kEchoStatus;
    return;
  }
  // ECHO. shows an empty line; otherwise one separator follows the word.
  if (rest.front() == '.') {
    line.verb = BatchVerb::kEchoText;
    line.text = rest.substr(1);
    return;
  }
  if (IsBlank(rest.front())) rest.remove_prefix(1);
  const std::string_view word = TrimBlanks(rest);
  if (word.empty()) {
    line.verb = BatchVerb::kEchoStatus;
  } else if (EqualsAsciiUpper(word, "OFF")) {
    line.verb = BatchVerb::kEchoOff;
  } else if (EqualsAsciiUpper(word, "ON")) {
    line.verb = BatchVerb::kEchoOn;
  } else {
    line.verb = BatchVerb::kEchoText;
    line.text = rest;
  }
}

}  // namespace

void SplitAtBlanks(std::string_view text, BatchWords& words) {
  words.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) pos += CharLengthAt(text, pos);
    if (pos == start) continue;
    if (words.size() == BatchWords::kKept) words.rest_ = text.substr(start);
    words.push_back(text.substr(start, pos - start));
  }
}

BatchLine ParseBatchLine(std::string_view text) {
  BatchLine line;
  ParseBatchLine(text, line);
  return line;
}

void ParseBatchLine(std::string_view text, BatchLine& line) {
  line.verb = BatchVerb::kEmpty;
  line.drive = 0;
  line.text = {};
  line.arguments.clear();
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  text.remove_prefix(start);
  line.shown = text;
  // What is left begins with a character that is no blank, if with any.
  if (text.empty()) return;

  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != '\\' && text[end] != '.') {
    end += CharLengthAt(text, end);
  }
  const std::string_view word = text.substr(0, end);
  const std::string_view rest = text.substr(end);

  if (word.size() == 2 && IsLetter(word[0]) && word[1] == ':' && TrimBlanks(rest).empty()) {
    line.verb = BatchVerb::kDrive;
    line.drive = AsciiUpper(word[0]);
  } else if (EqualsAsciiUpper(word, "REM")) {
    line.verb = BatchVerb::kRemark;
  } else if (EqualsAsciiUpper(word, "ECHO")) {
    ParseEcho(rest, line);
  } else if (EqualsAsciiUpper(word, "CD") || EqualsAsciiUpper(word, "CHDIR")) {
    line.verb = BatchVerb::kChangeDirectory;
    line.text = TrimBlanks(rest);
  } else if (EqualsAsciiUpper(word, "DEL") || EqualsAsciiUpper(word, "ERASE")) {
    line.verb = BatchVerb::kDelete;
    SplitAtBlanks(rest, line.arguments);
  } else if (EqualsAsciiUpper(word, "REN") || EqualsAsciiUpper(word, "RENAME")) {
    line.verb = BatchVerb::kRename;
    SplitAtBlanks(rest, line.arguments);
  } else {
    line.verb = BatchVerb::kUnknown;
  }
}

std::string_view DirectoryPart(std::string_view path) {
  std::size_t end = 0;
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') end = 2;
  // A slash separates names as a backslash does, for the file services as
  // for DOS; it is never the second byte of a character. Without a 5Ch
  // byte anywhere there is no backslash to walk to.
  if (path.find('\\') == std::string_view::npos) {
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string_view::npos || slash < end ? end : slash + 1);
  }
  for (std::size_t pos = 0; pos < path.size(); pos += CharLengthAt(path, pos)) {
    if (path[pos] == '\\' || path[pos] == '/') end = pos + 1;
  }
  return path.substr(0, end);
}

bool HasExtension(std::string_view path) {
  const std::string_view name = path.substr(DirectoryPart(path).size());
  for (std::size_t pos = 0; pos < name.size(); pos += CharLengthAt(name, pos)) {
    if (name[pos] == '.') return true;
  }
  return false;
}

}  // namespace dorozov
