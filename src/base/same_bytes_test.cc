#include "base/same_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace dorozov {
namespace {

// The comparison a word at a time against that of strings: every
// length through the ways a word is read (below 4, 4 to 7, 8, past 8 and 16),
// one byte changed at each place, to bytes a name may hold (a Shift-JIS
// lead or trail byte, 5Ch, the other case, a zero), and names one byte
// longer or shorter.
TEST(SameBytesTest, NamesCompareAsTheirBytesDo) {
  const char changes[] = {'\0', '\x5C', '\x81', '\xFF', 'a', 'B'};
  for (std::size_t size = 0; size <= 20; ++size) {
    std::string name;
    for (std::size_t i = 0; i < size; ++i) name += static_cast<char>('A' + i % 26);
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_TRUE(SameBytes(name, std::string(name)));
    for (std::size_t at = 0; at < size; ++at) {
      for (const char change : changes) {
        std::string other = name;
        other[at] = change;
        EXPECT_EQ(SameBytes(name, other), name == other) << at << " " << +change;
        EXPECT_EQ(SameBytes(other, name), name == other) << at << " " << +change;
      }
    }
    const std::string longer = name + "A";
    EXPECT_FALSE(SameBytes(name, longer));
    EXPECT_FALSE(SameBytes(longer, name));
    if (size > 0) {
      EXPECT_FALSE(SameBytes(name, name.substr(0, size - 1)));
    }
  }
}

}  // namespace
}  // namespace dorozov
