#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dorozov {

// The `size` bytes (at most 8) at `at`, wherever they lie, as one word whose
// other bytes are zero: names and paths are compared and hashed a word at a
// time this way.
inline std::uint64_t LoadWord(const char* at, std::size_t size = sizeof(std::uint64_t)) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, size);
  return word;
}

// How many bytes at the start of `bytes` are passed a word at a time while
// no byte of the word is below `floor` (1 to 80h): a multiple of eight, at
// or before the first byte below `floor`. Text is scanned this way where
// only some control bytes matter.
inline std::size_t WordsNotBelow(std::string_view bytes, unsigned char floor) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::size_t run = 0;
  while (run + 8 <= bytes.size()) {
    const std::uint64_t word = LoadWord(bytes.data() + run);
    // Nonzero exactly when some byte of the word is below `floor`.
    if (((word - kOnes * floor) & ~word & kHighs) != 0) break;
    run += 8;
  }
  return run;
}

}  // namespace dorozov
