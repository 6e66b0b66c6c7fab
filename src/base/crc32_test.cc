#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// Long inputs go through the folding path where the CPU has one: lengths
// around its 16- and 64-byte steps and far past them, starting at every
// alignment, whole and split at random points, agree with the definition.
TEST(Crc32Test, AgreesWithTheDefinitionForLongInputsAtEveryAlignment) {
  std::mt19937 random(11);
  std::string bytes;
  for (int i = 0; i < 4200; ++i) bytes.push_back(static_cast<char>(random()));
  std::vector<std::size_t> lengths = {63,  64,  65,  79,  80,  127, 128,
                                      129, 191, 192, 255, 256, 257, 4096};
  for (int i = 0; i < 40; ++i) lengths.push_back(random() % 4096);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length : lengths) {
      const std::string_view part = std::string_view(bytes).substr(offset, length);
      const std::uint32_t expected = BitwiseCrc32(part);
      ASSERT_EQ(Crc32(0, part), expected) << "offset " << offset << " length " << length;
      const std::size_t split = length == 0 ? 0 : random() % length;
      ASSERT_EQ(Crc32(Crc32(0, part.substr(0, split)), part.substr(split)), expected)
          << "offset " << offset << " length " << length << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace dorozov
