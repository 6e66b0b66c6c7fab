#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/word_load.h"

namespace dorozov {

// A hash for the names of a directory or a plan, most of them a few bytes
// long: read a word at a time, the last word or two overlapping the ones
// before, which for a given length still covers every byte once at least;
// both halves of each 128-bit product are folded together, so that every
// bit reaches the low bits a table's slots are picked by.
inline std::uint32_t NameHash(std::string_view name) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
  constexpr std::uint64_t kOther = 0xD6E8FEB86659FD93u;
  const auto mix = [](std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  };
  const char* at = name.data();
  std::size_t left = name.size();
  std::uint64_t hash = kOdd ^ left;
  for (; left > 8; left -= 8, at += 8) hash = mix(hash ^ LoadWord(at), kOther);
  std::uint64_t tail = 0;
  if (left >= 4) {
    tail = (LoadWord(at, 4) << 32) | LoadWord(at + left - 4, 4);
  } else if (left > 0) {
    const auto byte = [at](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    tail = (byte(0) << 16) | (byte(left / 2) << 8) | byte(left - 1);
  }
  return static_cast<std::uint32_t>(mix(hash ^ tail, kOther ^ kOdd));
}

}  // namespace dorozov
