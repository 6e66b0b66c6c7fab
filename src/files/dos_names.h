#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace dorozov {

// The DOS name of host name `host_name`: its UTF-8, composed, in Shift-JIS,
// or its bytes as they are when it is Shift-JIS already. `ok` is false when
// it is neither (the program cannot name it).
Text DosNameOf(std::string_view host_name, bool* ok);

// DosNameOf for showing: a character without a Shift-JIS form becomes "?".
Text ShownDosName(std::string_view host_name);

// The names, up to ASCII case, that a pattern without wildcards matches:
// base and extension are compared apart, so "X" and "X." match each other.
std::vector<Text> PlainMatchSpellings(const Text& name);

namespace dos_names_detail {
inline constexpr std::array<bool, 256> kPlainNameChar = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : std::string_view("\"+,:;<=>[]|*?\\/")) plain[c] = false;
  return plain;
}();
}  // namespace dos_names_detail

// True for an ASCII character a plain name may hold: no control character,
// wildcard, separator or character DOS excludes from names. Asked of every
// character of every name the run looks up, so it is inline.
inline bool IsPlainNameChar(unsigned char c) { return dos_names_detail::kPlainNameChar[c]; }

}  // namespace dorozov
