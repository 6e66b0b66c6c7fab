/*
 * Reads and writes little-endian fields byte by byte, so neither pointer alignment nor the host's
 * byte order matters.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorozov::image {

// Little-endian fields of on-disk structures.
inline std::uint16_t Get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Keeps only the low 16 bits of `value`, which Put32 relies on: 0x12345678 is stored as 78 56 34
// 12.
inline void Put16(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}
inline void Put32(unsigned char* p, std::uint32_t value) {
  Put16(p, value);
  Put16(p + 2, value >> 16);
}

}  // namespace dorozov::image
