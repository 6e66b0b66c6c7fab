#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dorozov {

// The `size` bytes (at most 8) at `at`, wherever they lie, as one word whose
// other bytes are zero: names and paths are compared and hashed a word at a
// time this way.
inline std::uint64_t LoadWord(const char* at, std::size_t size = sizeof(std::uint64_t)) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, size);
  return word;
}

}  // namespace dorozov
