#include "base/decimal_digits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dorozov {
namespace {

template <typename Number>
std::string ByToChars(Number value) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// What WriteDecimal wrote, checked to stay within its room; the bytes after
// the room are a guard it must not touch.
template <typename Number>
std::string ByWriteDecimal(Number value) {
  char buffer[kDecimalRoom + 8];
  std::string(sizeof buffer, '#').copy(buffer, sizeof buffer);
  const char* end = WriteDecimal(buffer, value);
  EXPECT_EQ(std::string(buffer + kDecimalRoom, 8), std::string(8, '#')) << value;
  EXPECT_LE(end, buffer + kDecimalRoom);
  return std::string(static_cast<const char*>(buffer), end);
}

// Each number with its neighbours: every power of ten and the number before
// it (the widths change there, and the eight-digit pieces begin), the halves
// and ends of the ranges.
std::vector<std::uint64_t> EdgesUnsigned() {
  std::vector<std::uint64_t> values = {
      0,   1,    2,    9,     42,    99,       100,      101,
      999, 1000, 9999, 10000, 10001, 12345678, 87654321, 10000000000000001u};
  for (std::uint64_t power = 1; power <= 10000000000000000000u; power *= 10) {
    values.push_back(power - 1);
    values.push_back(power);
    values.push_back(power + 1);
    if (power == 10000000000000000000u) break;
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  values.insert(values.end(), {max, max - 1, max / 2, max / 2 + 1, 1844674407370955161u});
  return values;
}

TEST(DecimalDigitsTest, WritesUnsignedNumbersAsToCharsDoes) {
  for (const std::uint64_t value : EdgesUnsigned())
    EXPECT_EQ(ByWriteDecimal(value), ByToChars(value)) << value;
  // Every value of the four-digit lanes, and each of them spread across the
  // eight-digit pieces.
  for (std::uint64_t value = 0; value < 20000; ++value) {
    ASSERT_EQ(ByWriteDecimal(value), ByToChars(value));
    ASSERT_EQ(ByWriteDecimal(value * 10001), ByToChars(value * 10001));
    const std::uint64_t spread = value * 100010001000100010u % 18446744073709551557u;
    ASSERT_EQ(ByWriteDecimal(spread), ByToChars(spread));
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    // Numbers of every width, not only the wide ones most random words are.
    const std::uint64_t value = random() >> (random() % 64);
    ASSERT_EQ(ByWriteDecimal(value), ByToChars(value));
  }
}

TEST(DecimalDigitsTest, WritesSignedNumbersAsToCharsDoes) {
  for (const std::uint64_t edge : EdgesUnsigned()) {
    if (edge > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    const auto value = static_cast<std::int64_t>(edge);
    EXPECT_EQ(ByWriteDecimal(value), ByToChars(value)) << value;
    EXPECT_EQ(ByWriteDecimal(-value), ByToChars(-value)) << -value;
  }
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t value : {min, min + 1, max, max - 1, std::int64_t{-1}})
    EXPECT_EQ(ByWriteDecimal(value), ByToChars(value)) << value;
  std::mt19937_64 random(9);
  for (int i = 0; i < 100000; ++i) {
    const auto value = static_cast<std::int64_t>(random()) >> (random() % 64);
    ASSERT_EQ(ByWriteDecimal(value), ByToChars(value));
  }
}

}  // namespace
}  // namespace dorozov
