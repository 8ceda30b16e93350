/*
 * Checks how numbers become SQL literals, on two sides that must agree. One table feeds
 * single-precision values to LiteralDeSimples and compares the parts of the result; the other
 * feeds localized text to the tests' own LiteralNumerico and compares the finished string. Several
 * numbers, such as 3.3, 0.75 and 250000, stand in both tables, so a change to the rounding or to
 * the exponent limit has to be made on both sides.
 */
#include "stock/unit/LiteralNumerico.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/LiteralSql.h"

namespace {

// A single-precision sum as the literal that carries it: its shortest decimal, exact
// (mantissa, scale), or in exponent form (a double) past 8 decimals or 14 integer digits.
struct Case {
  float valor;
  bool exato;
  std::int64_t mantissa;
  // Decimals held in the mantissa: the value is mantissa / 10^escala, so 75 at scale 2 is 0.75.
  int escala;
  // Compared only when exato is false; the exact rows leave it at 0.
  double real;
};

class Literal : public ::testing::TestWithParam<Case> {};

TEST_P(Literal, IsTheShortestDecimalAndCannotOverflowAScaledSum) {
  const Case &c = GetParam();
  const TValorLiteral l = LiteralDeSimples(c.valor);
  EXPECT_EQ(l.exato, c.exato);
  if (c.exato) {
    EXPECT_EQ(l.mantissa, c.mantissa);
    EXPECT_EQ(l.escala, c.escala);
  } else {
    // Expects the double nearest the short decimal: 1.5e-9f merely widened to double would differ
    // by far more than the few units in the last place tolerated here.
    EXPECT_DOUBLE_EQ(l.valor, c.real);
  }
}

// 1.5e-7 still fits as 15 at scale 8, while 1.5e-9 would need scale 10 and so turns into a double.
INSTANTIATE_TEST_SUITE_P(Table, Literal,
                         ::testing::Values(Case{3.3f, true, 33, 1, 0}, Case{12.5f, true, 125, 1, 0},
                                           Case{0.75f, true, 75, 2, 0}, Case{7.0f, true, 7, 0, 0},
                                           Case{std::nanf(""), true, 0, 0, 0},  // a sum over nulls only
                                           Case{-2.5f, true, -25, 1, 0}, Case{123456.7f, true, 1234567, 1, 0},
                                           Case{0.1f, true, 1, 1, 0}, Case{250000.0f, true, 250000, 0, 0},
                                           Case{1.5e-7f, true, 15, 8, 0}, Case{1.5e-9f, false, 0, 0, 1.5e-9},
                                           Case{1e20f, false, 0, 0, 1e20}));

// The tests' own literals of movement texts (their element-by-element rebuild), which
// must be those the worker's values carry.
using testing_support::LiteralFixo4;
using testing_support::LiteralNumerico;

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

struct Texto {
  const char *text;
  const char *literal;
};

class LiteralDeTexto : public ::testing::TestWithParam<Texto> {};

TEST_P(LiteralDeTexto, IsLocaleFreeAndCannotOverflowAScaledSum) {
  const Texto &c = GetParam();
  EXPECT_EQ(LiteralNumerico(QString::fromUtf8(c.text), ptBR).toStdString(), c.literal);
  QString us = QString::fromUtf8(c.text);
  // The table's texts have no thousands separators, so swapping the comma for a point gives the
  // same number in en_US.
  us.replace(QLatin1Char(','), QLatin1Char('.'));
  EXPECT_EQ(LiteralNumerico(us, enUS).toStdString(), c.literal);
}

INSTANTIATE_TEST_SUITE_P(Table, LiteralDeTexto,
                         ::testing::Values(Texto{"3,29999995231628", "3.3"},  // single-precision 3.3
                                           Texto{"12,5", "12.5"}, Texto{"0,75", "0.75"}, Texto{"7", "7"},
                                           Texto{"", "0"}, Texto{"  ", "0"}, Texto{"-2,5", "-2.5"},
                                           Texto{"123456,703125", "123456.7"},  // single-precision 123456.7
                                           Texto{"0,100000001490116", "0.1"},
                                           Texto{"1234,5678", "1234.5678"},  // not a single-precision rendering
                                           Texto{"250000", "250000"}, Texto{"1,5E-7", "0.00000015"},
                                           Texto{"1,5E-9", "1.5E-9"}, Texto{"1E20", "1E20"},
                                           Texto{"0,123456789012", "1.23456789012E-1"}));

TEST(LiteralDeTexto, RefusesText_thatIsNotANumber) {
  // Grouped digits are refused even where the locale itself writes them so.
  EXPECT_THROW(LiteralNumerico(QStringLiteral("1.234,5"), ptBR), LiteralError);
  EXPECT_THROW(LiteralNumerico(QStringLiteral("abc"), ptBR), LiteralError);
}

// The argument counts ten-thousandths: 25000 is 2.5000, written without its trailing zeros.
TEST(LiteralDeTexto, FixedFourDecimals) {
  EXPECT_EQ(LiteralFixo4(25000), QStringLiteral("2.5"));
  EXPECT_EQ(LiteralFixo4(33333), QStringLiteral("3.3333"));
  EXPECT_EQ(LiteralFixo4(0), QStringLiteral("0"));
  EXPECT_EQ(LiteralFixo4(-1), QStringLiteral("-0.0001"));
}

}  // namespace
