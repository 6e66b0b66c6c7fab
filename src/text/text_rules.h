#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "base/shift_jis.h"
#include "files/file_services.h"

namespace dorozov {

// The longest text the program handles, in bytes.
inline constexpr std::size_t kTextLimit = 32767;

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
// The same into `line`, which is replaced; its storage serves the next line.
// At the end of the file `line` is left as it was.
void ReadTextLine(FileServices& files, int number, Text& line);
// The same appended to `text`, which keeps what it held; kTextLimit bounds
// the line alone.
void AppendTextLine(FileServices& files, int number, Text& text);

// Every byte of the file `path` names, read as file `number`, which is
// closed again. Raises as Open does.
std::string ReadWholeFile(FileServices& files, int number, const Text& path);

}  // namespace dorozov
