#pragma once

#include <cstddef>
#include <string_view>

#include "base/word_load.h"

namespace dorozov {

// True when the two hold the same bytes: for the few bytes of a name or a
// path, a word at a time without a call, the last word overlapping the
// ones before. Names and paths are compared this way where a run compares
// them for every file.
inline bool SameBytes(std::string_view left_bytes, std::string_view right_bytes) {
  const std::size_t size = right_bytes.size();
  if (left_bytes.size() != size) return false;
  const char* left = left_bytes.data();
  const char* right = right_bytes.data();
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (LoadWord(left + at) != LoadWord(right + at)) return false;
    }
    return LoadWord(left + size - 8) == LoadWord(right + size - 8);
  }
  if (size >= 4) {
    return LoadWord(left, 4) == LoadWord(right, 4) &&
           LoadWord(left + size - 4, 4) == LoadWord(right + size - 4, 4);
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (left[at] != right[at]) return false;
  }
  return true;
}

}  // namespace dorozov
