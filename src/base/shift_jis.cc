/*
 * Splits Shift-JIS text into characters by the lead byte alone; the second byte's value is not
 * checked.
 */
#include "base/shift_jis.h"

namespace dorozov {

bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::size_t CharLength(std::string_view text, std::size_t pos) {
  return IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

}  // namespace dorozov
