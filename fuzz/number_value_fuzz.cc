// NumberValue on arbitrary text: a finite value or RunError 6 or 13, and
// NumberText of the value always printable.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/run_error.h"
#include "text/number_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  double value = 0;
  try {
    value = dorozov::NumberValue(text);
  } catch (const dorozov::RunError& error) {
    if (error.code() != dorozov::kOverflow && error.code() != dorozov::kTypeMismatch) std::abort();
    return 0;
  }
  if (!std::isfinite(value)) std::abort();
  const dorozov::Text printed = dorozov::NumberText(value);
  if (printed.empty() || printed.find(' ') != dorozov::Text::npos) std::abort();
  // Texts up to 32,767 bytes; the value of the printed form is the value
  // rounded to 15 digits.
  const double again = dorozov::NumberValue(printed);
  if (value != 0 && std::fabs(again - value) > std::fabs(value) * 1e-14) std::abort();
  return 0;
}
