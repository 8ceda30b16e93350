/*
 * Pins the decimal helpers to exact texts, since a stored quantity must not shift by one unit in
 * its last place. Scaled integers and written numbers are rounded on their decimal digits, while
 * doubles are rounded on the binary value they really hold, and the cases keep these two apart.
 */
#include "base/Decimal.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Decimal, ScaledTextDropsTrailingZerosOnly) {
  EXPECT_EQ(plat::scaledText(12500, 4), "1.25");
  EXPECT_EQ(plat::scaledText(-5, 4), "-0.0005");
  EXPECT_EQ(plat::scaledText(0, 4), "0");
  // A negative scale multiplies: 7 with scale -2 is 7 x 100.
  EXPECT_EQ(plat::scaledText(7, -2), "700");
  EXPECT_EQ(plat::scaledText(0, -2), "0");
  // The smallest int64 has no positive counterpart in int64, so negating it to print the digits
  // would overflow.
  EXPECT_EQ(plat::scaledText(std::numeric_limits<std::int64_t>::min(), 4), "-922337203685477.5808");
}

TEST(Decimal, TextRoundsHalfAwayFromZeroOnItsOwnDigits) {
  struct Case {
    const char *text;
    const char *expected;  // null: refused
  };
  // A value that rounds to zero loses its sign, as -0.00004 does. Exponents, a lone sign and a
  // second point are refused rather than read in part.
  for (const Case &c : {Case{"9.99995", "10.0000"}, Case{"-9.99995", "-10.0000"}, Case{"2.67495", "2.6750"},
                        Case{"-0.00004", "0.0000"}, Case{".5", "0.5000"}, Case{"+12", "12.0000"},
                        Case{"007.1", "7.1000"}, Case{"1e5", nullptr}, Case{"-", nullptr}, Case{"1.2.3", nullptr}}) {
    const auto d = plat::roundDecimalText(c.text, 4);
    if (!c.expected) {
      EXPECT_FALSE(d.has_value()) << c.text;
    } else {
      // ASSERT leaves the test here, so an empty optional is not dereferenced below.
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(plat::fixedText(*d), c.expected) << c.text;
    }
  }
}

TEST(Decimal, DigitsAndTheirLayouts) {
  EXPECT_EQ(plat::positional(plat::digitsOf(3.3f)), "3.3");
  // Widening a float keeps its binary value, so the double needs more digits to be told apart from
  // its neighbours than the float's "3.3".
  EXPECT_EQ(plat::positional(plat::digitsOf(static_cast<double>(3.3f))), "3.299999952316284");
  EXPECT_EQ(plat::positional(plat::digitsOf(static_cast<double>(3.3f), 15)), "3.29999995231628");
  EXPECT_EQ(plat::positional(plat::digitsOf(0.00035)), "0.00035");
  EXPECT_EQ(plat::positional(plat::digitsOf(1200.0)), "1200");
  EXPECT_EQ(plat::positional(plat::digitsOf(-0.0)), "0");
  EXPECT_EQ(plat::exponential(plat::digitsOf(-1.5e-7)), "-1.5E-7");
  EXPECT_EQ(plat::fixedText(plat::fixedDigits(2.675, 2)), "2.67");  // 2.67499999999999982
  EXPECT_EQ(plat::fixedText(plat::fixedDigits(-0.004, 2)), "0.00");
  // The carry runs through every nine and adds an integer digit.
  EXPECT_EQ(plat::fixedText(plat::fixedDigits(999.996, 2)), "1000.00");
  // -25 without its last digit is -2.5, and the half goes away from zero to -3.
  EXPECT_EQ(plat::divideRounded(-25, 1), -3);
  EXPECT_EQ(plat::rescale(12345, 4, 2), 123);
}

}  // namespace
