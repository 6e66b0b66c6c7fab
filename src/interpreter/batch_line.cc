#include "interpreter/batch_line.h"

#include <array>
#include <cstddef>
#include <cstdint>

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

// The verb of a command word, matched without regard to case; kEchoStatus
// stands for ECHO, whose words decide its verb.
BatchVerb CommandOf(std::string_view word) {
  constexpr std::size_t kLongest = 6;  // RENAME
  if (word.size() < 2 || word.size() > kLongest) return BatchVerb::kUnknown;
  std::array<char, kLongest> upper{};
  for (std::size_t i = 0; i < word.size(); ++i) upper[i] = AsciiUpper(word[i]);
  const std::string_view command(upper.data(), word.size());
  switch (command.size()) {
    case 2:
      if (command == "CD") return BatchVerb::kChangeDirectory;
      break;
    case 3:
      if (command == "REN") return BatchVerb::kRename;
      if (command == "DEL") return BatchVerb::kDelete;
      if (command == "REM") return BatchVerb::kRemark;
      break;
    case 4:
      if (command == "ECHO") return BatchVerb::kEchoStatus;
      break;
    case 5:
      if (command == "CHDIR") return BatchVerb::kChangeDirectory;
      if (command == "ERASE") return BatchVerb::kDelete;
      break;
    case 6:
      if (command == "RENAME") return BatchVerb::kRename;
      break;
  }
  return BatchVerb::kUnknown;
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

// What SplitAtBlanks must tell of each byte; most are kOrdinary.
enum ByteKind : std::uint8_t { kOrdinary, kBlank, kBackslash, kSlash, kWildcard, kHigh };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  kinds[' '] = kinds['\t'] = kBlank;
  kinds['\\'] = kBackslash;
  kinds['/'] = kSlash;
  kinds['*'] = kinds['?'] = kWildcard;
  for (std::size_t byte = 0x80; byte < 0x100; ++byte) kinds[byte] = kHigh;
  return kinds;
}();

// Each word is walked once: where it ends, and on the way what
// DirectoryPart would find of it and whether it holds a wildcard. Both of
// those look at bytes, and the second byte of a double-byte character
// (taken whatever it is) counts where they would see it: a wildcard or a
// slash anywhere, a backslash only to tell which of DirectoryPart's ways
// applies.
void SplitAtBlanks(std::string_view text, BatchWords& words) {
  words.clear();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    while (pos < size && IsBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    bool wild = false;
    bool any_slash = false;
    bool any_backslash = false;
    bool separator = false;  // a backslash or slash where a character begins
    for (; pos < size; ++pos) {
      const ByteKind kind = kByteKinds[static_cast<unsigned char>(text[pos])];
      if (kind == kOrdinary) continue;
      if (kind == kBlank) break;
      if (kind == kHigh) {
        if (CharLength(text, pos) == 1) continue;
        const char trail = text[++pos];
        wild |= trail == '*' || trail == '?';
        any_slash |= trail == '/';
        any_backslash |= trail == '\\';
      } else if (kind == kWildcard) {
        wild = true;
      } else {
        separator = true;
        (kind == kSlash ? any_slash : any_backslash) = true;
      }
    }
    if (pos == start) continue;
    const bool drive = pos - start >= 2 && text[start + 1] == ':' && IsLetter(text[start]);
    const bool directory = drive || (any_backslash ? separator : any_slash);
    if (words.size() == BatchWords::kKept) words.rest_ = text.substr(start);
    words.push_back(text.substr(start, pos - start),
                    static_cast<std::uint8_t>((directory ? BatchWords::kHasDirectory : 0) |
                                              (wild ? BatchWords::kHasWildcard : 0)));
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
    return;
  }
  line.verb = CommandOf(word);
  switch (line.verb) {
    case BatchVerb::kEchoStatus:
      ParseEcho(rest, line);
      break;
    case BatchVerb::kChangeDirectory:
      line.text = TrimBlanks(rest);
      break;
    case BatchVerb::kDelete:
    case BatchVerb::kRename:
      SplitAtBlanks(rest, line.arguments);
      break;
    default:
      break;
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
