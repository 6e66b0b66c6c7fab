#include "base/decimal_digits.h"

#include <bit>
#include <cstring>

namespace dorozov {

namespace {

constexpr std::uint64_t kTenToEight = 100'000'000;
constexpr std::uint64_t kTenToSixteen = kTenToEight * kTenToEight;

// The eight decimal digits of `value` (below 10^8, leading zeros kept), one
// a byte, the first digit in the byte that comes first in memory, each as
// its value 0 to 9. The halves, quarters and eighths are split in the lanes
// of one word: a division by 100 of each four-digit lane, then by 10 of each
// two-digit one, each a multiply and shift exact for the lane's range.
std::uint64_t DigitsOfEight(std::uint32_t value) {
  std::uint64_t lanes = (value / 10000) | (static_cast<std::uint64_t>(value % 10000) << 32);
  const std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007Fu;
  lanes = hundreds | ((lanes - hundreds * 100) << 16);
  const std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000Fu;
  lanes = tens | ((lanes - tens * 10) << 8);
  if constexpr (std::endian::native == std::endian::big) lanes = __builtin_bswap64(lanes);
  return lanes;
}

constexpr std::uint64_t kZeros = 0x3030303030303030u;

// All eight digits of `value` (below 10^8).
char* WriteEight(char* out, std::uint64_t value) {
  const std::uint64_t text = DigitsOfEight(static_cast<std::uint32_t>(value)) | kZeros;
  std::memcpy(out, &text, sizeof text);
  return out + sizeof text;
}

// The digits of `value` (1 to 10^8 - 1) without its leading zeros; stores
// eight bytes.
char* WriteLeading(char* out, std::uint64_t value) {
  const std::uint64_t digits = DigitsOfEight(static_cast<std::uint32_t>(value));
  // The zero digits before the first other one lie in the bytes stored first.
  const int zeros = (std::endian::native == std::endian::little ? std::countr_zero(digits)
                                                                : std::countl_zero(digits)) /
                    8;
  std::uint64_t text = digits | kZeros;
  if constexpr (std::endian::native == std::endian::little) {
    text >>= 8 * zeros;
  } else {
    text <<= 8 * zeros;
  }
  std::memcpy(out, &text, sizeof text);
  return out + (8 - zeros);
}

}  // namespace

char* WriteDecimal(char* out, std::uint64_t value) {
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  if (value < kTenToEight) return WriteLeading(out, value);
  if (value < kTenToSixteen)
    return WriteEight(WriteLeading(out, value / kTenToEight), value % kTenToEight);
  out = WriteLeading(out, value / kTenToSixteen);
  const std::uint64_t rest = value % kTenToSixteen;
  return WriteEight(WriteEight(out, rest / kTenToEight), rest % kTenToEight);
}

char* WriteDecimal(char* out, std::int64_t value) {
  if (value >= 0) return WriteDecimal(out, static_cast<std::uint64_t>(value));
  *out = '-';
  return WriteDecimal(out + 1, std::uint64_t{0} - static_cast<std::uint64_t>(value));
}

}  // namespace dorozov
