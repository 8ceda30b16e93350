#include "stock/LiteralNumerico.h"

#include <gtest/gtest.h>

namespace {

const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

struct Case {
  const char *text;
  const char *literal;
};

class Literal : public ::testing::TestWithParam<Case> {};

TEST_P(Literal, IsLocaleFreeAndCannotOverflowAScaledSum) {
  const Case &c = GetParam();
  EXPECT_EQ(LiteralNumerico(QString::fromUtf8(c.text), ptBR).toStdString(), c.literal);
  QString us = QString::fromUtf8(c.text);
  us.replace(QLatin1Char(','), QLatin1Char('.'));
  EXPECT_EQ(LiteralNumerico(us, enUS).toStdString(), c.literal);
}

INSTANTIATE_TEST_SUITE_P(Table, Literal,
                         ::testing::Values(Case{"3,29999995231628", "3.3"},  // single-precision 3.3
                                           Case{"12,5", "12.5"}, Case{"0,75", "0.75"}, Case{"7", "7"}, Case{"", "0"},
                                           Case{"  ", "0"}, Case{"-2,5", "-2.5"},
                                           Case{"123456,703125", "123456.7"},  // single-precision 123456.7
                                           Case{"0,100000001490116", "0.1"},
                                           Case{"1234,5678", "1234.5678"},  // not a single-precision rendering
                                           Case{"250000", "250000"}, Case{"1,5E-7", "0.00000015"},
                                           Case{"1,5E-9", "1.5E-9"}, Case{"1E20", "1E20"},
                                           Case{"0,123456789012", "1.23456789012E-1"}));

TEST(Literal, RefusesText_thatIsNotANumber) {
  EXPECT_THROW(LiteralNumerico(QStringLiteral("1.234,5"), ptBR), LiteralError);
  EXPECT_THROW(LiteralNumerico(QStringLiteral("abc"), ptBR), LiteralError);
}

TEST(Literal, FixedFourDecimals) {
  EXPECT_EQ(LiteralFixo4(25000), QStringLiteral("2.5"));
  EXPECT_EQ(LiteralFixo4(33333), QStringLiteral("3.3333"));
  EXPECT_EQ(LiteralFixo4(0), QStringLiteral("0"));
  EXPECT_EQ(LiteralFixo4(-1), QStringLiteral("-0.0001"));
}

}  // namespace
