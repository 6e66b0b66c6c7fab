#pragma once

#include <cstdint>
#include <string_view>

namespace dorozov {

// The CRC-32 of ISO-HDLC (as zip and PNG use it: reflected, polynomial
// 0xEDB88320, all ones in and out) of `bytes`, continuing from `crc`, the
// CRC of the bytes before them (0 for none).
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes);

}  // namespace dorozov
