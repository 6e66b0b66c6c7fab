#include "text/number_rules.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "base/decimal_digits.h"
#include "base/run_error.h"
#include "text/text_rules.h"

namespace dorozov {
namespace {

// Marks a character with no meaning inside a number: it always ends one.
constexpr char kOther = '\x7f';

// One character of a text as NumberValue sees it: capital letters, and
// full-width forms read as their single-byte counterparts.
struct NumberChar {
  char ascii;          // '\0' at the end of the text or at a NUL byte
  std::size_t length;  // bytes it takes in the text
  bool wide;           // taken from a double-byte character
};

// The full-width characters whose single-byte counterparts can take part in
// a number. Every other double-byte character ends a number whatever its
// counterpart, so it needs no entry.
char WideCounterpart(unsigned char first, unsigned char second) {
  if (first == 0x82) {
    if (second >= 0x4f && second <= 0x58) return static_cast<char>('0' + (second - 0x4f));
    if (second >= 0x60 && second <= 0x79) return static_cast<char>('A' + (second - 0x60));
    if (second >= 0x81 && second <= 0x9a) return static_cast<char>('A' + (second - 0x81));
    return kOther;
  }
  if (first == 0x81) {
    switch (second) {
      case 0x40:
        return ' ';
      case 0x43:
        return ',';
      case 0x44:
        return '.';
      case 0x7b:
        return '+';
      case 0x7c:
        return '-';
      case 0x93:
        return '%';
      case 0x95:
        return '&';
      default:
        return kOther;
    }
  }
  return kOther;
}

class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) {}

  NumberChar Peek() const {
    if (pos_ >= text_.size() || text_[pos_] == '\0') return {'\0', 0, false};
    const std::size_t length = CharLength(text_, pos_);
    const auto first = static_cast<unsigned char>(text_[pos_]);
    if (length == 2) {
      const auto second = static_cast<unsigned char>(text_[pos_ + 1]);
      return {WideCounterpart(first, second), 2, true};
    }
    if (first >= 'a' && first <= 'z') return {AsciiUpper(static_cast<char>(first)), 1, false};
    if (first >= 0x80) return {kOther, 1, false};
    return {static_cast<char>(first), 1, false};
  }
  void Next() { pos_ += Peek().length; }

  // The character after any spaces, tabs, line feeds and carriage returns,
  // which the decimal form ignores wherever they stand.
  char PeekDecimal() {
    while (true) {
      const char c = Peek().ascii;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      Next();
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsWhole(double value) { return std::trunc(value) == value; }

// Raises 13 when `mark` is a type mark the value does not fit.
void CheckTypeMark(char mark, double value) {
  if (mark == '%' && !(IsWhole(value) && value >= -32768.0 && value <= 32767.0)) {
    throw RunError(kTypeMismatch);
  }
  if (mark == '&' && !(IsWhole(value) && value >= -2147483648.0 && value <= 2147483647.0)) {
    throw RunError(kTypeMismatch);
  }
}

int DigitValue(char c, int base) {
  int digit = base;
  if (c >= '0' && c <= '9') digit = c - '0';
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  return digit < base ? digit : -1;
}

// The "&H", "&O" and "&" forms, with the reader just past the "&". Values up
// to FFFFh are 16-bit two's complement, larger ones 32-bit; beyond 32 bits
// the value does not fit anywhere and raises 6.
double BasedValue(NumberReader& reader) {
  int base = 8;
  const char letter = reader.Peek().ascii;
  if (letter == 'H') {
    base = 16;
    reader.Next();
  } else if (letter == 'O') {
    reader.Next();
  }
  std::uint64_t magnitude = 0;
  while (true) {
    const int digit = DigitValue(reader.Peek().ascii, base);
    if (digit < 0) break;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > 0xffffffffu) throw RunError(kOverflow);
    reader.Next();
  }
  double value = 0;
  if (magnitude <= 0xffffu) {
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(magnitude));
  } else {
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
  }
  CheckTypeMark(reader.Peek().ascii, value);
  return value;
}

// The decimal form. The digits go to strtod as a whole number and a power of
// ten, so the result is the nearest double and no decimal point (which would
// depend on the locale) is involved.
double DecimalValue(NumberReader& reader) {
  bool negative = false;
  char c = reader.PeekDecimal();
  if (c == '+' || c == '-') {
    negative = c == '-';
    reader.Next();
  }
  std::string digits;
  bool any_digit = false;
  bool point = false;
  long long scale = 0;  // the power of ten the digit string is multiplied by
  while (true) {
    c = reader.PeekDecimal();
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (!digits.empty() || c != '0') digits.push_back(c);
      if (point) --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    reader.Next();
  }
  if (!any_digit) return 0;
  if (c == 'E' || c == 'D') {
    reader.Next();
    bool exponent_negative = false;
    c = reader.PeekDecimal();
    if (c == '+' || c == '-') {
      exponent_negative = c == '-';
      reader.Next();
    }
    long long exponent = 0;
    while (true) {
      c = reader.PeekDecimal();
      if (c < '0' || c > '9') break;
      // Saturates far beyond any power that could matter.
      if (exponent < 100000000) exponent = exponent * 10 + (c - '0');
      reader.Next();
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  double value = 0;
  if (!digits.empty()) {
    // The value lies in [10^(magnitude-1), 10^magnitude).
    const long long magnitude = static_cast<long long>(digits.size()) + scale;
    if (magnitude > 400) throw RunError(kOverflow);
    if (scale == 0 && digits.size() <= 15) {
      // A whole number of up to 15 digits is exact as a double, as strtod
      // would give it; record fields hold such numbers.
      for (char digit : digits) value = value * 10 + (digit - '0');
      if (negative) value = -value;
    } else if (magnitude >= -400) {
      digits.push_back('e');
      digits.append(std::to_string(scale));
      value = std::strtod(digits.c_str(), nullptr);
      if (std::isinf(value)) throw RunError(kOverflow);
      if (negative) value = -value;
    }
  }
  CheckTypeMark(c, value);
  return value;
}

// The digits of a whole number, with its sign.
Text WholeText(std::int32_t value) {
  char buffer[kDecimalRoom];
  return Text(buffer, WriteDecimal(buffer, std::int64_t{value}));
}

}  // namespace

Text ExpandedNumberText(double value, int precision, char exponent_letter) {
  if (!std::isfinite(value)) throw RunError(kOverflow);
  if (value == 0) return "0";
  // 767 significant digits hold the exact expansion of every double.
  char buffer[800];
  std::snprintf(buffer, sizeof buffer, "%.*e", 767, std::fabs(value));
  const std::string_view exact(buffer);
  const std::size_t e_pos = exact.find('e');
  int power = std::atoi(buffer + e_pos + 1);  // of the first digit
  std::string digits;
  digits.push_back(exact[0]);
  digits.append(exact.substr(2, static_cast<std::size_t>(precision) - 1));
  if (exact[static_cast<std::size_t>(precision) + 1] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++power;
    } else {
      ++digits[i - 1];
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int n = static_cast<int>(digits.size());
  const int e = power - n + 1;  // value = digits * 10^e
  Text text;
  if (value < 0) text.push_back('-');
  if (std::abs(e) <= precision && e + n <= precision) {
    if (e + n > 0) {
      if (e >= 0) {
        text.append(digits);
        text.append(static_cast<std::size_t>(e), '0');
      } else {
        const auto whole = static_cast<std::size_t>(e + n);
        text.append(digits, 0, whole);
        text.push_back('.');
        text.append(digits, whole);
      }
    } else {
      text.push_back('.');
      text.append(static_cast<std::size_t>(-(e + n)), '0');
      text.append(digits);
    }
    return text;
  }
  text.push_back(digits[0]);
  if (n > 1) {
    text.push_back('.');
    text.append(digits, 1);
  }
  text.push_back(exponent_letter);
  const int exponent = e + n - 1;
  text.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) text.push_back('0');
  text.append(std::to_string(magnitude));
  return text;
}

namespace {

// Whole numbers of magnitude below 10^7 have at most 7 digits, which either
// precision writes in full: the common case for counters and entry numbers,
// written without the expansion. Zero of either sign is "0"; anything not
// finite fails the range test and raises 6 in the expansion.
Text NumberTextOf(double value, int precision, char exponent_letter) {
  if (value > -1e7 && value < 1e7) {
    const auto whole = static_cast<std::int32_t>(value);
    if (whole == value) return WholeText(whole);
  }
  return ExpandedNumberText(value, precision, exponent_letter);
}

}  // namespace

// The value of a text of spaces around one run of at most 15 digits, as
// the index's number fields hold them, without the parser; nullopt for any
// other text.
std::optional<double> PlainDigitsValue(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t start = at;
  double value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == start || at - start > 15) return std::nullopt;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at != text.size()) return std::nullopt;
  return value;
}

namespace {

// NumberValue of any text, by the whole rules; kept out of NumberValue so
// that the common plain case sets up none of the reader's state.
[[gnu::noinline]] double ParsedNumberValue(std::string_view text) {
  NumberReader reader(text);
  while (true) {
    const NumberChar c = reader.Peek();
    if (c.wide || (c.ascii != ' ' && c.ascii != '\t' && c.ascii != '\n')) break;
    reader.Next();
  }
  const NumberChar first = reader.Peek();
  if (first.ascii == '&') {
    reader.Next();
    return BasedValue(reader);
  }
  return DecimalValue(reader);
}

}  // namespace

double NumberValue(std::string_view text) {
  if (std::optional<double> plain = PlainDigitsValue(text)) return *plain;
  return ParsedNumberValue(text);
}

Text NumberText(float value) { return NumberTextOf(value, 7, 'E'); }
Text NumberText(double value) { return NumberTextOf(value, 15, 'D'); }

Text PrintedNumber(float value) {
  Text text = NumberText(value);
  if (text.front() != '-') text.insert(text.begin(), ' ');
  text.push_back(' ');
  return text;
}

// Works on the magnitude, where the fraction is computed exactly.
double NearestWhole(double value) {
  const double magnitude = std::fabs(value);
  double whole = std::floor(magnitude);
  const double fraction = magnitude - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1.0;
  // Adding zero turns a negative zero into zero.
  return (value < 0 ? -whole : whole) + 0.0;
}

}  // namespace dorozov
