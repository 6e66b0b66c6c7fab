#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/file_services.h"

namespace dorozov {

// The longest text the program handles, in bytes.
inline constexpr std::size_t kTextLimit = 32767;

// True when `byte` begins a double-byte Shift-JIS character.
bool IsLeadByte(unsigned char byte);
// The length in bytes (1 or 2) of the character that starts at `pos`, which
// must be inside `text`. A lead byte that stands last counts as one byte.
std::size_t CharLength(std::string_view text, std::size_t pos);

// The text without leading and trailing spaces and full-width spaces.
Text TrimText(std::string_view text);
// ASCII and full-width lowercase letters made capitals; all else unchanged.
Text UpperText(std::string_view text);
// Joins texts; raises 5 when the result would exceed kTextLimit.
Text JoinText(std::initializer_list<std::string_view> pieces);

// True when no further character can be read from input file `number`:
// its physical end or a Ctrl-Z. Consumes nothing.
bool AtEndOfFile(FileServices& files, int number);
// The next line of input file `number` without its line end (CR, or CR LF);
// NUL bytes dropped. Raises 62 at the end of the file, 5 past kTextLimit.
Text ReadTextLine(FileServices& files, int number);

}  // namespace dorozov
