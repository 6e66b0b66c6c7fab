#include "text/text_rules.h"

#include <cstring>

#include "base/run_error.h"
#include "base/word_load.h"

namespace dorozov {

std::string ReadWholeFile(FileServices& files, int number, const Text& path) {
  std::string bytes;
  files.Open(number, path, OpenMode::kInput);
  for (;;) {
    const std::string_view chunk = files.ReadAhead(number);
    if (chunk.empty()) break;
    bytes += chunk;
    files.Consume(number, chunk.size());
  }
  files.Close(number);
  return bytes;
}
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = '\x1a';

bool IsBlankAt(std::string_view text, std::size_t pos, std::size_t length) {
  if (length == 1) return text[pos] == ' ';
  return static_cast<unsigned char>(text[pos]) == 0x81 && text[pos + 1] == '\x40';
}

}  // namespace

// Walks whole characters from the start, so a 40h byte is taken as a space
// only when it really is the second half of a full-width space.
Text TrimText(std::string_view text) {
  std::size_t pos = 0;
  std::size_t begin = text.size();
  std::size_t end = 0;
  while (pos < text.size()) {
    const std::size_t length = CharLength(text, pos);
    if (!IsBlankAt(text, pos, length)) {
      if (begin == text.size()) begin = pos;
      end = pos + length;
    }
    pos += length;
  }
  if (begin >= end) return Text();
  return Text(text.substr(begin, end - begin));
}

Text UpperText(std::string_view text) {
  Text result(text);
  std::size_t pos = 0;
  while (pos < result.size()) {
    const std::size_t length = CharLength(result, pos);
    const auto first = static_cast<unsigned char>(result[pos]);
    if (length == 1) {
      result[pos] = AsciiUpper(static_cast<char>(first));
    } else if (first == 0x82) {
      const auto second = static_cast<unsigned char>(result[pos + 1]);
      if (second >= 0x81 && second <= 0x9a) result[pos + 1] = static_cast<char>(second - 0x21);
    }
    pos += length;
  }
  return result;
}

// Sized once and filled by plain copies: joining is on the path of every
// file name and script line.
Text JoinText(std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > kTextLimit) throw RunError(kIllegalFunctionCall);
  Text result(total, '\0');
  char* out = result.data();
  for (std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return result;
}

bool AtEndOfFile(FileServices& files, int number) {
  const std::string_view ahead = files.ReadAhead(number);
  return ahead.empty() || ahead.front() == kEndOfFileMark;
}

namespace {

// Scans each read-ahead view for the three bytes that matter (CR, NUL,
// Ctrl-Z), passing a word at a time the stretches where no byte is below
// Ctrl-Z, and copies the stretches between them to the end of `text`
// (emptied first where `replace`). The Ctrl-Z is left unread, so the file
// keeps reporting its end. An LF after the CR is taken from the same view
// when the view holds it, so a line costs one look ahead.
void ReadLineInto(FileServices& files, int number, Text& text, bool replace) {
  std::string_view ahead = files.ReadAhead(number);
  if (ahead.empty() || ahead.front() == kEndOfFileMark) throw RunError(kInputPastEndOfFile);
  if (replace) text.clear();
  const std::size_t begin = text.size();
  // The byte read just before the current view: a CR directly after an LF
  // is part of the line.
  char previous = '\0';
  while (true) {
    if (ahead.empty()) return;
    std::size_t stop = WordsNotBelow(ahead, kEndOfFileMark + 1);
    while (stop < ahead.size() && ahead[stop] != kCarriageReturn && ahead[stop] != '\0' &&
           ahead[stop] != kEndOfFileMark) {
      ++stop;
    }
    if (text.size() - begin + stop > kTextLimit) throw RunError(kIllegalFunctionCall);
    text.append(ahead.data(), stop);
    if (stop == ahead.size()) {
      previous = ahead.back();
      files.Consume(number, stop);
      ahead = files.ReadAhead(number);
      continue;
    }
    const char found = ahead[stop];
    const char before = stop > 0 ? ahead[stop - 1] : previous;
    if (found == kEndOfFileMark) {
      files.Consume(number, stop);
      return;
    }
    if (found == kCarriageReturn && before != kLineFeed && stop + 1 < ahead.size()) {
      files.Consume(number, stop + (ahead[stop + 1] == kLineFeed ? 2 : 1));
      return;
    }
    files.Consume(number, stop + 1);
    previous = found;
    if (found == '\0') {
      ahead = files.ReadAhead(number);
      continue;
    }
    if (before == kLineFeed) {
      if (text.size() - begin == kTextLimit) throw RunError(kIllegalFunctionCall);
      text.push_back(kCarriageReturn);
      ahead = files.ReadAhead(number);
      continue;
    }
    const std::string_view next = files.ReadAhead(number);
    if (!next.empty() && next.front() == kLineFeed) files.Consume(number, 1);
    return;
  }
}

}  // namespace

void ReadTextLine(FileServices& files, int number, Text& line) {
  ReadLineInto(files, number, line, true);
}

void AppendTextLine(FileServices& files, int number, Text& text) {
  ReadLineInto(files, number, text, false);
}

Text ReadTextLine(FileServices& files, int number) {
  Text line;
  ReadTextLine(files, number, line);
  return line;
}

}  // namespace dorozov
