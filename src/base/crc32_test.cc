#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace dorozov {
namespace {

// One bit a step, as the definition reads.
std::uint32_t BitwiseCrc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32Test, MatchesTheCheckValuesOfTheStandard) {
  EXPECT_EQ(Crc32(0, ""), 0u);
  EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, "The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// Every length around the eight-byte steps, every split of the input into
// two calls, and bytes of every value agree with the bitwise definition.
TEST(Crc32Test, AgreesWithTheDefinitionForAnyLengthAndSplit) {
  std::mt19937 random(7);
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(random()));
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string_view part = std::string_view(bytes).substr(0, length);
    ASSERT_EQ(Crc32(0, part), BitwiseCrc32(part)) << length;
    for (std::size_t split = 0; split <= length; ++split)
      ASSERT_EQ(Crc32(Crc32(0, part.substr(0, split)), part.substr(split)), BitwiseCrc32(part))
          << length << " split at " << split;
  }
  EXPECT_EQ(Crc32(0, bytes), BitwiseCrc32(bytes));
}

}  // namespace
}  // namespace dorozov
