#pragma once

#include <cstddef>
#include <string_view>

namespace dorozov {

// True when `byte` begins a double-byte Shift-JIS character: 81h-9Fh and
// E0h-FCh.
bool IsLeadByte(unsigned char byte);

// The length in bytes (1 or 2) of the character that starts at `pos`, which
// must be inside `text`. A lead byte that stands last counts as one byte.
std::size_t CharLength(std::string_view text, std::size_t pos);

// `c` with the ASCII letters a to z made capitals; every other byte as it is.
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace dorozov
