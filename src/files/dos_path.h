#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/shift_jis.h"

namespace dorozov {

// ASCII letters made capitals; the second byte of a double-byte character is
// left alone even when it has the value of a letter.
std::string AsciiUpperSjis(std::string_view text);

// A DOS path taken apart: the drive it names, whether it starts at the root,
// and the names between its separators ("\" or "/"), unchanged. Empty names
// (doubled separators) are dropped; "." and ".." are kept for completion.
struct DosPath {
  char drive = 0;  // 'A'..'Z' when the path names a drive, else 0
  bool absolute = false;
  bool trailing_separator = false;
  std::vector<std::string> components;
};

// Splits `path`. Raises 64 for an empty path, a control character, an
// excluded character (" + , : ; < = > [ ] | and any colon but the drive's),
// a wildcard (allowed in the last name when `allow_wildcards`), or a lead
// byte without its second byte. A separator inside a double-byte character
// is not a separator.
DosPath ParseDosPath(std::string_view path, bool allow_wildcards = false);

// DOS wildcard matching of a file name: both are split into base and
// extension at their last '.', '*' matches the rest of its part and '?' one
// character, or none at the end of the part. ASCII case does not matter; a
// double-byte character counts as one character.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

}  // namespace dorozov
