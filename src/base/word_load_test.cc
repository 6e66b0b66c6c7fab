#include "base/word_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorozov {
namespace {

// The whole words before the first byte below `floor`, byte by byte.
std::size_t WordsBeforeFirstBelow(std::string_view bytes, unsigned char floor) {
  std::size_t first = 0;
  while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) >= floor) ++first;
  return first / 8 * 8;
}

// A byte below the floor at every place of runs up to three words long, amid
// bytes at the floor, just above it and far above it (high bits set), gives
// the words before it; so does a run with none.
TEST(WordLoadTest, WordsNotBelowStopsAtTheWordOfTheFirstLowByte) {
  for (const int floor : {1, 0x0E, 0x1B, 0x41, 0x80}) {
    const auto at = static_cast<char>(floor);
    const std::vector<char> fillers = {at, static_cast<char>(floor + 1), '\x7f', '\x80', '\xff'};
    const std::vector<char> lows = {static_cast<char>(floor - 1), '\0'};
    for (std::size_t length = 0; length <= 24; ++length) {
      for (const char filler : fillers) {
        if (static_cast<unsigned char>(filler) < floor) continue;
        const std::string none(length, filler);
        ASSERT_EQ(WordsNotBelow(none, static_cast<unsigned char>(floor)), length / 8 * 8)
            << floor << " " << length;
        for (std::size_t place = 0; place < length; ++place) {
          for (const char low : lows) {
            std::string bytes = none;
            bytes[place] = low;
            ASSERT_EQ(WordsNotBelow(bytes, static_cast<unsigned char>(floor)),
                      WordsBeforeFirstBelow(bytes, static_cast<unsigned char>(floor)))
                << floor << " " << length << " " << place;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dorozov
