/*
 * Splits DOS paths into drive, root flag and names, and matches file names against wildcard
 * patterns. The scans step over a double-byte Shift-JIS character whole, because its second byte
 * can have the value of a separator, an excluded character or a letter. ParseDosPath makes one
 * pass and throws at the first fault. MatchesDosPattern upper-cases both sides, cuts each with
 * BasePart and needs MatchesPart to accept both halves.
 */
#include "files/dos_path.h"

#include <array>
#include <string_view>

#include "base/run_error.h"

namespace dorozov {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters no DOS name may hold.
constexpr std::array<bool, 256> kExcluded = [] {
  std::array<bool, 256> excluded{};
  for (int c = 0; c < 0x20; ++c) excluded[static_cast<std::size_t>(c)] = true;
  // The colon is listed because ParseDosPath has already passed the drive's colon when its scan
  // starts; a later one is an error.
  for (unsigned char c : std::string_view("\"+,:;<=>[]|")) excluded[c] = true;
  return excluded;
}();

bool IsExcluded(unsigned char c) { return kExcluded[c]; }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

std::string_view BasePart(std::string_view name, std::string_view* extension) {
  // The last '.' that is a character of its own, not the second byte of one.
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); i += CharLength(name, i)) {
    if (name[i] == '.') dot = i;
  }
  // "README" and "README." both get an empty extension, which is why "*.*" matches a name without
  // a dot.
  if (dot == std::string_view::npos) {
    *extension = {};
    return name;
  }
  *extension = name.substr(dot + 1);
  return name.substr(0, dot);
}

bool MatchesPart(std::string_view pattern, std::string_view name) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < pattern.size(); i += CharLength(pattern, i)) {
    char p = pattern[i];
    // Pattern characters after '*' in the same part are not looked at: "R*ND" matches "REXX".
    if (p == '*') return true;
    if (p == '?') {
      // '?' takes a character whenever one is left, so "1?" matches "1" but "?2" does not match
      // "2".
      if (j < name.size()) j += CharLength(name, j);
      continue;
    }
    std::size_t size = CharLength(pattern, i);
    if (j >= name.size() || CharLength(name, j) != size ||
        pattern.substr(i, size) != name.substr(j, size))
      return false;
    j += size;
  }
  return j == name.size();
}

}  // namespace

std::string AsciiUpperSjis(std::string_view text) {
  std::string upper(text);
  for (std::size_t i = 0; i < upper.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(upper[i]);
    if (IsLeadByte(c)) {
      // With the loop's own step this passes both bytes; a lead byte at the very end just ends the
      // loop.
      ++i;
    } else {
      upper[i] = AsciiUpper(upper[i]);
    }
  }
  return upper;
}

DosPath ParseDosPath(std::string_view path, bool allow_wildcards) {
  if (path.empty()) throw RunError(kBadFileName);
  DosPath result;
  std::size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    letter = AsciiUpper(letter);
    if (letter < 'A' || letter > 'Z') throw RunError(kBadFileName);
    result.drive = letter;
    pos = 2;
  }
  if (pos < path.size() && IsSeparator(path[pos])) result.absolute = true;
  std::size_t name_start = pos;
  bool name_has_wildcard = false;
  bool after_separator = false;
  auto finish_name = [&](std::size_t end, bool last) {
    // A name closed by a separator arrives with `last` false, so "A*\" is refused even when
    // wildcards are allowed.
    if (name_has_wildcard && !(allow_wildcards && last)) throw RunError(kBadFileName);
    if (end > name_start) result.components.emplace_back(path.substr(name_start, end - name_start));
    name_has_wildcard = false;
  };
  while (pos < path.size()) {
    const unsigned char c = static_cast<unsigned char>(path[pos]);
    after_separator = false;
    if (IsLeadByte(c)) {
      if (pos + 1 >= path.size()) throw RunError(kBadFileName);
      pos += 2;
    } else if (IsSeparator(path[pos])) {
      finish_name(pos, false);
      after_separator = true;
      name_start = ++pos;
    } else {
      if (IsExcluded(c)) throw RunError(kBadFileName);
      if (IsWildcard(path[pos])) name_has_wildcard = true;
      ++pos;
    }
  }
  result.trailing_separator = after_separator;
  finish_name(pos, true);
  return result;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string upper_pattern = AsciiUpperSjis(pattern);
  std::string upper_name = AsciiUpperSjis(name);
  std::string_view pattern_extension;
  std::string_view name_extension;
  std::string_view pattern_base = BasePart(upper_pattern, &pattern_extension);
  std::string_view name_base = BasePart(upper_name, &name_extension);
  return MatchesPart(pattern_base, name_base) && MatchesPart(pattern_extension, name_extension);
}

}  // namespace dorozov
