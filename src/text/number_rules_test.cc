/*
 * Checks the reading of numbers from text and the writing of them back, with tables of literal
 * cases and with loops that compare two ways to the same result. In the first table the value read
 * from a text is also written out, so one row fixes both directions. The random loops hold the
 * short ways for plain digits and small whole numbers to the general parser and expansion, and
 * their fixed seeds make a failing value come back on the next run. Rows about errors compare the
 * code that ErrorCodeOf gives, with 0 for no error.
 */
#include "text/number_rules.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/error_code.h"

namespace dorozov {
namespace {

using namespace std::string_literals;

TEST(NumberValueTest, ValueAndDoubleTextOfTheNumberATextBeginsWith) {
  struct Case {
    std::string text;
    double value;
    std::string number_text;
  };
  // The s suffix keeps NUL bytes inside a text, where a plain literal would end at the first one.
  // Some literals are split because an escape would otherwise take in the digits after it. As an
  // example of the scaling, "2.5D-3X" collects the digits 25 with scale -1 for the point, the
  // exponent makes it -4, and 25e-4 is 0.0025; the X ends the number. "0E999999" is 0 and no
  // overflow, since leading zeros are not collected and an empty digit string skips the range
  // test.
  const std::vector<Case> cases = {
      {"12  ", 12, "12"},
      {"  12", 12, "12"},
      {"0012", 12, "12"},
      {"", 0, "0"},
      {"    ", 0, "0"},
      {"\0\0\0\0"s, 0, "0"},
      {"1A", 1, "1"},
      {"A1", 0, "0"},
      {"1 2", 12, "12"},
      {"-3", -3, "-3"},
      {"-", 0, "0"},
      {"-0", 0, "0"},
      {"1.5", 1.5, "1.5"},
      {".5", 0.5, ".5"},
      {"1.2.3", 1.2, "1.2"},
      {"1E3", 1000, "1000"},
      {"1D2", 100, "100"},
      {"1E", 1, "1"},
      {"&H10", 16, "16"},
      {"&HFFFF", -1, "-1"},
      {"&17", 15, "15"},
      {"\x82\x50\x82\x51", 12, "12"},  // full-width 12
      {"1E20", 1e20, "1D+20"},
      // Blanks inside the decimal form, and where they end it.
      {" \t\n- 1 . 5 e + 2 ", -150, "-150"},
      {"\r12", 12, "12"},
      {"\x81\x40"
       "12",
       12, "12"},
      {"12\0"
       "3"s,
       12, "12"},
      {"1,2", 1, "1"},
      {"+-3", 0, "0"},
      {"1e-2", 0.01, ".01"},
      {"1E+", 1, "1"},
      {"1EX5", 1, "1"},
      {"2.5D-3X", 0.0025, ".0025"},
      {".E5", 0, "0"},
      {"E5", 0, "0"},
      {"1!", 1, "1"},
      {"1#", 1, "1"},
      // Full-width signs, point, exponent letter, space.
      {"\x81\x7c\x82\x50\x81\x44\x82\x54\x82\x85\x81\x7b\x82\x51", -150, "-150"},
      {"\x81\x7b\x81\x40\x82\x52", 3, "3"},
      {"\x82\x50\x81\x43\x82\x51", 1, "1"},
      {"\x82\x50\x88\x9f", 1, "1"},
      {"1\xb1", 1, "1"},
      // The other bases.
      {"&HFF", 255, "255"},
      {"&hff", 255, "255"},
      {"&O17", 15, "15"},
      {"&o777", 511, "511"},
      {"&H7FFF", 32767, "32767"},
      {"&H8000", -32768, "-32768"},
      {"&H10000", 65536, "65536"},
      {"&H7FFFFFFF", 2147483647, "2147483647"},
      {"&H80000000", -2147483648.0, "-2147483648"},
      {"&HFFFFFFFF", -1, "-1"},
      {"&H1G", 1, "1"},
      {"&18", 1, "1"},
      {"&8", 0, "0"},
      {"&H", 0, "0"},
      {"&H 10", 0, "0"},
      {"&J", 0, "0"},
      {"&K1", 0, "0"},
      {"  &H10", 16, "16"},
      {"\x81\x95\x82\x67\x82\x50\x82\x65", 31, "31"},  // full-width &H1F
      {"\x81\x95\x82\x88\x82\x86", 15, "15"},          // full-width &hf
      // Only single-byte blanks are skipped before the "&".
      {"\x81\x40&H10", 0, "0"},
      {"\r&H10", 0, "0"},
      // Nearest double, not digit-by-digit accumulation.
      {"0.1", 0.1, ".1"},
      {"123456789012345678901234567890", 123456789012345678901234567890.0, "1.23456789012346D+29"},
      {"9007199254740993", 9007199254740993.0, "9.00719925474099D+15"},
      // Whole numbers up to 15 digits are exact; one more digit rounds.
      {"999999999999999", 999999999999999.0, "999999999999999"},
      {"9999999999999999", 9999999999999999.0, "1D+16"},
      {"- 000 123", -123, "-123"},
      {" 000000000000000000007 ", 7, "7"},
      {"   123456789012345 ", 123456789012345.0, "123456789012345"},
      {" 1234567890123456", 1234567890123456.0, "1.23456789012346D+15"},
      {"2.2250738585072011E-308", 2.2250738585072011e-308, "2.2250738585072D-308"},
      {"1.7976931348623157D308", DBL_MAX, "1.79769313486232D+308"},
      {"0.000000000000000000001E21", 1, "1"},
      {"1E-400", 0, "0"},
      {"0E999999", 0, "0"},
  };
  for (const Case& c : cases) {
    const double value = NumberValue(c.text);
    EXPECT_EQ(value, c.value) << testing::PrintToString(c.text);
    // The value is a double, so the text has up to 15 significant digits and the exponent letter
    // D, whichever letter the input used.
    EXPECT_EQ(NumberText(value), c.number_text) << testing::PrintToString(c.text);
  }
}

// Fields of spaces and digits, the common case, take a shorter way: their
// values must be the parser's, which a leading plus sign sends them through.
TEST(NumberValueTest, PlainDigitsHaveTheParsersValue) {
  std::mt19937_64 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string digits;
    // Lengths run from 1 to 17, across the 15-digit bound of the short way; with 16 or 17 digits
    // both sides go through the parser.
    const int length = 1 + static_cast<int>(random() % 17);
    for (int i = 0; i < length; ++i) digits.push_back(static_cast<char>('0' + random() % 10));
    const std::string padded =
        std::string(random() % 4, ' ') + digits + std::string(random() % 4, ' ');
    ASSERT_EQ(NumberValue(padded), NumberValue("+" + digits)) << '"' << padded << '"';
  }
}

TEST(NumberValueTest, TypeMarksTheValueDoesNotFit) {
  struct Case {
    std::string text;
    int code;  // 0: no error, the value is `value`
    double value;
  };
  // The decimal form skips blanks before the mark, so "12 %" is checked as an integer, while the
  // based form does not, so the mark in "&H10 %" is not seen. In "12&H10" the & is the type mark
  // of 12 and the rest is ignored. The based value gets its sign before the check: FFFFh is -1 and
  // fits %, but 10000h is 65536 and raises 13. A lone "%" has no digits and gives 0 before any
  // check.
  const std::vector<Case> cases = {
      {"32767%", 0, 32767},
      {"-32768%", 0, -32768},
      {"12 %", 0, 12},
      {"1E3%", 0, 1000},
      {"%", 0, 0},
      {"&HFFFF%", 0, -1},
      {"&H10%", 0, 16},
      {"2147483647&", 0, 2147483647},
      {"-2147483648&", 0, -2147483648.0},
      {"40000&", 0, 40000},
      {"&H10000&", 0, 65536},
      {"12&H10", 0, 12},
      {"&H10 %", 0, 16},
      {"32768%", kTypeMismatch, 0},
      {"-32769%", kTypeMismatch, 0},
      {"1.5%", kTypeMismatch, 0},
      {"\x82\x51\x81\x44\x82\x54\x81\x93", kTypeMismatch, 0},  // full-width 2.5%
      {"&H10000%", kTypeMismatch, 0},
      {"2147483648&", kTypeMismatch, 0},
      {"-2147483649&", kTypeMismatch, 0},
      {"0.5&", kTypeMismatch, 0},
      {"1E10 &", kTypeMismatch, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(ErrorCodeOf([&] { value = NumberValue(c.text); }), c.code) << c.text;
    // A call that raises leaves `value` at its initial 0, so only rows without an error have a
    // result to compare.
    if (c.code == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(NumberValueTest, OverflowBeyondTheDoubleRange) {
  // The texts reach the error by different tests. "1E309" passes the rough bound of 400 and
  // becomes infinite in strtod. The long exponent stops growing at 999999999 and fails that bound
  // at once. "&H100000000" exceeds 32 bits while its digits are being read.
  for (const std::string text :
       {"1E309", "-1D309", "1.7976931348623159E308", "1000000000000000000000E300",
        "1E99999999999999999999", "&H100000000"}) {
    EXPECT_EQ(ErrorCodeOf([&] { NumberValue(text); }), kOverflow) << text;
  }
}

TEST(NumberTextTest, DoublePrecision) {
  struct Case {
    double value;
    std::string text;
  };
  // Fixed notation needs both the scale and the digits before the point to stay within 15. 1e-15
  // is the digit 1 with scale -15 and just fits; 1.5e-15 is 15 with scale -16 and takes an
  // exponent. 1e15 would need 16 digits. In 999999999999999.9 the rounding carries through all the
  // nines, which leaves a single 1 and raises the power to 15.
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {9999999, "9999999"},
      {10000000, "10000000"},
      {-12345.678, "-12345.678"},
      {1.0 / 3, ".333333333333333"},
      {2.0 / 3, ".666666666666667"},
      {0.000123, ".000123"},
      {999999999999999, "999999999999999"},
      {1e15, "1D+15"},
      {1e-15, ".000000000000001"},
      {1e-16, "1D-16"},
      {1.5e-15, "1.5D-15"},
      {1e100, "1D+100"},
      {-1.5e-300, "-1.5D-300"},
      {4.9406564584124654e-324, "4.94065645841247D-324"},
      {999999999999999.9, "1D+15"},
      // Half up on the exact expansion: 1234567890123445 is a tie.
      {1234567890123445, "1.23456789012345D+15"},
      {1234567890123455, "1.23456789012346D+15"},
      // Exactly 123456789012345.484375: the first dropped digit is a 4.
      {123456789012345.484375, "123456789012345"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

TEST(NumberTextTest, SinglePrecision) {
  struct Case {
    float value;
    std::string text;
  };
  // The same rules with 7 digits: 9999999 is written in full, but 10000000 would need 8 digits and
  // takes an exponent. The float is widened to double exactly, so rounding works on the value the
  // float really holds.
  const std::vector<Case> cases = {
      {0.0f, "0"},
      {5.0f, "5"},
      {9999999.0f, "9999999"},
      {10000000.0f, "1E+07"},
      {10000001.0f, "1E+07"},
      {12345678.0f, "1.234568E+07"},
      {16777216.0f, "1.677722E+07"},
      {0.5f, ".5"},
      {0.05f, ".05"},
      {-2.0f, "-2"},
      {-0.0f, "0"},
      {0.1f, ".1"},
      {1234566.5f, "1234567"},  // a tie rounds up, not to even
      {-123.4567f, "-123.4567"},
      {1e-7f, ".0000001"},
      {1e-8f, "1E-08"},
      {1.5e-7f, "1.5E-07"},
      {FLT_MAX, "3.402823E+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// Whole numbers take a shorter way than the expansion: over the edges of
// that way (zero, signs, the 7-digit bound, fractions just beside whole
// numbers, 15- and 16-digit values, single-precision rounding) and a sweep
// of small and random whole numbers, both ways must write the same text.
TEST(NumberTextTest, WholeNumbersHaveTheExpansionsText) {
  // 9999999.5 lies inside the range of the short way, but truncates to 9999999, which is not equal
  // to it, so it must go to the expansion; there it has 8 digits, which double precision keeps and
  // single precision rounds up to 1E+07.
  std::vector<double> values = {0.0,
                                -0.0,
                                1,
                                -1,
                                9,
                                10,
                                -10,
                                32767,
                                -32768,
                                999999,
                                1000000,
                                9999999,
                                -9999999,
                                9999999.5,
                                -9999999.5,
                                9999998.999999998,
                                10000000,
                                -10000000,
                                10000001,
                                16777216,
                                16777217,
                                2147483647,
                                -2147483648.0,
                                2147483648.0,
                                4294967296.0,
                                999999999999999,
                                1e15,
                                1e15 + 1,
                                1234567890123456,
                                9007199254740993.0,
                                1e16,
                                1e300,
                                0.5,
                                -0.5,
                                1.5,
                                0.0000001,
                                -0.0000001,
                                1e-300,
                                8388607.5,
                                1234566.5,
                                1.0 / 3};
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    values.push_back(i - 1000);
    // The cast keeps the low 32 bits, which spreads the values over the whole signed 32-bit range,
    // mostly beyond the 10^7 bound.
    values.push_back(static_cast<double>(static_cast<std::int32_t>(random())));
    // The conversion to double comes before the subtraction, which would wrap around in the
    // generator's unsigned type. The values run from -10000000 to 9999999.
    values.push_back(static_cast<double>(random() % 20000000) - 10000000);
  }
  for (const double value : values) {
    EXPECT_EQ(NumberText(value), ExpandedNumberText(value, 15, 'D')) << value;
    const auto single = static_cast<float>(value);
    // 1e300 is infinite in single precision, where both functions raise an error instead of giving
    // a text.
    if (std::isfinite(single)) {
      EXPECT_EQ(NumberText(single), ExpandedNumberText(single, 7, 'E')) << single;
    }
  }
  // Every ordered comparison with a NaN is false, so it fails the range test as the infinities do
  // and is not converted to an integer.
  for (const double value : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    EXPECT_EQ(ErrorCodeOf([&] { NumberText(value); }), kOverflow) << value;
    EXPECT_EQ(ErrorCodeOf([&] { NumberText(static_cast<float>(value)); }), kOverflow) << value;
  }
}

TEST(PrintedNumberTest, SignPositionDigitsAndOneSpace) {
  struct Case {
    float value;
    std::string text;
  };
  // The leading space stands in for a missing minus sign. Negative zero gets it too, because its
  // text is already "0" when the sign is looked for.
  const std::vector<Case> cases = {
      {5.0f, " 5 "},
      {0.0f, " 0 "},
      {-2.0f, "-2 "},
      {-0.0f, " 0 "},
      {0.5f, " .5 "},
      {-0.5f, "-.5 "},
      {16777216.0f, " 1.677722E+07 "},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintedNumber(c.value), c.text) << c.value;
}

TEST(NearestWholeTest, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double value;
    double whole;
  };
  // For 2.5 the whole part 2 is even and stays; for 1.5 it is odd and goes up to 2. Negative
  // values are rounded by magnitude, so -2.5 gives -2. Adding a half and taking the floor would
  // fail on two rows: 0.49999999999999994 plus 0.5 rounds to 1, and 4503599627370497 plus 0.5
  // rounds to the next even number.
  const std::vector<Case> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {5.5, 6},
      {6.5, 6},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {-2.4, -2},
      {7, 7},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {4503599627370497.0, 4503599627370497.0},
      {32767.5, 32768},
      {-32768.4, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestWhole(c.value), c.whole) << c.value;
}

}  // namespace
}  // namespace dorozov
