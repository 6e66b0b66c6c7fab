#pragma once

#include <string>
#include <string_view>

namespace dorozov {

// Conversions between Shift-JIS (code page 932) and UTF-8. A byte sequence
// that has no counterpart makes the conversion fail: the result is then
// nullopt-like empty and `ok` false. `lenient` replaces such sequences with
// "?" instead, for display.
std::string SjisToUtf8(std::string_view sjis, bool* ok = nullptr, bool lenient = false);
std::string Utf8ToSjis(std::string_view utf8, bool* ok = nullptr, bool lenient = false);

}  // namespace dorozov
