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
// A number inside a screen message: sign position, digits, one space.
Text PrintedNumber(float value);
// The nearest whole number, halves to the even neighbour.
double NearestWhole(double value);

}  // namespace dorozov
