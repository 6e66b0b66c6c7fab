#pragma once

#include <cstddef>
#include <cstdint>

namespace dorozov {

// The bytes WriteDecimal may store at `out`: the digits and sign of any
// 64-bit number, and the slack its eight-byte stores reach past them.
inline constexpr std::size_t kDecimalRoom = 24;

// Writes `value` in decimal at `out`, exactly as std::to_chars does (no
// leading zeros, a '-' before a negative number), and returns the end of
// what it wrote. It may store up to kDecimalRoom bytes from `out`; those
// past the returned end are left undefined.
char* WriteDecimal(char* out, std::uint64_t value);
char* WriteDecimal(char* out, std::int64_t value);

}  // namespace dorozov
