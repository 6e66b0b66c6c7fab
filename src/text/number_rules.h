#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace dorozov {

// The double-precision value of the number `text` begins with; 0 when there
// is none. Raises 6 beyond the double range, 13 for a % or & type mark the
// value does not fit.
double NumberValue(std::string_view text);
// Decimal text of a value without spaces: 7 significant digits for single
// precision (exponent letter E), 15 for double precision (letter D).
Text NumberText(float value);
Text NumberText(double value);
// The same text by the general rule, which NumberText shortens for whole
// numbers: `value` rounded to `precision` significant digits, half up on its
// exact decimal expansion, in fixed notation where it fits in `precision`
// digits, else as digits, `exponent_letter`, sign and two or more exponent
// digits. Raises 6 for a value that is not finite.
Text ExpandedNumberText(double value, int precision, char exponent_letter);
// A number inside a screen message: sign position, digits, one space.
Text PrintedNumber(float value);
// The nearest whole number, halves to the even neighbour.
double NearestWhole(double value);

}  // namespace dorozov
