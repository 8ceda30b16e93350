/*
 * Pins down the text that numbers, sizes, elapsed times, dates and times take under a locale, and
 * the reading of numbers back from such text. The locale goes into each call as an argument, so
 * the results do not hang on the machine's regional settings. The sizes come from a table run
 * through one parameterised test; the other groups compare single calls with literal text. One
 * test feeds formatted numbers to the parser, so writer and reader must change together.
 */
#include "base/RegionalFormat.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>

using plat::formatGeneral;
using plat::formatKb;

namespace {

// These two locales swap the roles of comma and point, so a formatter that ignores its argument
// fails under one of them.
const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
const QLocale enUS(QLocale::English, QLocale::UnitedStates);

struct KbCase {
  double value;
  const char *ptBR;
  const char *enUS;
};

class KbFormat : public ::testing::TestWithParam<KbCase> {};

TEST_P(KbFormat, FollowsThePatternUnderEachLocale) {
  const KbCase &c = GetParam();
  EXPECT_EQ(formatKb(c.value, ptBR).toStdString(), c.ptBR);
  EXPECT_EQ(formatKb(c.value, enUS).toStdString(), c.enUS);
}

INSTANTIATE_TEST_SUITE_P(Table, KbFormat,
                         ::testing::Values(KbCase{12345.67, "12.345,7 Kb", "12,345.7 Kb"},
                                           KbCase{12345, "12.345 Kb", "12,345 Kb"}, KbCase{0.5, ",5 Kb", ".5 Kb"},
                                           KbCase{0, " Kb", " Kb"}, KbCase{0.04, " Kb", " Kb"},
                                           KbCase{999.96, "1.000 Kb", "1,000 Kb"},
                                           KbCase{1234567.25, "1.234.567,3 Kb", "1,234,567.3 Kb"},
                                           KbCase{-1536.5, "-1.536,5 Kb", "-1,536.5 Kb"}));

TEST(GeneralFormat, SingleAndDoubleValuesUnderEachLocale) {
  // The float nearest 3.3 widens to 3.2999999523162842, which 15 significant digits cut to
  // 3.29999995231628.
  EXPECT_EQ(formatGeneral(static_cast<double>(3.3f), ptBR), QStringLiteral("3,29999995231628"));
  EXPECT_EQ(formatGeneral(static_cast<double>(3.3f), enUS), QStringLiteral("3.29999995231628"));
  EXPECT_EQ(formatGeneral(12.5, ptBR), QStringLiteral("12,5"));
  EXPECT_EQ(formatGeneral(7, ptBR), QStringLiteral("7"));
  EXPECT_EQ(formatGeneral(0.75, ptBR), QStringLiteral("0,75"));
  EXPECT_EQ(formatGeneral(-250000.125, ptBR), QStringLiteral("-250000,125"));
  EXPECT_EQ(formatGeneral(1.5e-7, ptBR), QStringLiteral("1,5E-7"));
  // 1e15 needs 16 digits and turns to exponent form, while the 15-digit number below stays plain.
  EXPECT_EQ(formatGeneral(1e15, enUS), QStringLiteral("1E15"));
  EXPECT_EQ(formatGeneral(123456789012345.0, enUS), QStringLiteral("123456789012345"));
}

TEST(ParseNumber, ReadsWhatGeneralFormatWrites) {
  for (double v : {3.3, 0.1, 123456.703125, -42.0, 1.5e-7, 6.02e23}) {
    for (const QLocale &loc : {ptBR, enUS}) {
      const auto back = plat::parseNumber(formatGeneral(v, loc), loc);
      ASSERT_TRUE(back.has_value());
      // Fifteen digits do not always identify a double, so the tolerance is relative to the
      // value's size.
      EXPECT_NEAR(*back, v, std::fabs(v) * 1e-14);
    }
  }
  EXPECT_FALSE(plat::parseNumber(QStringLiteral("12a"), ptBR));
  EXPECT_FALSE(plat::parseNumber(QStringLiteral(""), ptBR));
  EXPECT_FALSE(plat::parseNumber(QStringLiteral("1.234,5"), ptBR));  // no grouping
  // Four-decimal reading rounds the decimal text itself, not its binary neighbour.
  EXPECT_EQ(plat::parseFixed4(QStringLiteral("3,33335"), ptBR), 33334);
  // Scaled by 10000 this is 33333.4999, which rounds down; 3,33335 is exactly 33333.5 and rounds
  // up.
  EXPECT_EQ(plat::parseFixed4(QStringLiteral("3,33334999"), ptBR), 33333);
  EXPECT_EQ(plat::parseFixed4(QStringLiteral("1,5E2"), ptBR), 1500000);
  EXPECT_EQ(plat::parseFixed4(QStringLiteral("-2.5"), enUS), -25000);
}

TEST(Elapsed, WrapsAtOneDayAndPastMidnight) {
  EXPECT_EQ(plat::formatElapsed(3723000, ptBR), QStringLiteral("01:02:03"));
  EXPECT_EQ(plat::formatElapsed(24LL * 3600000 + 5000, ptBR), QStringLiteral("00:00:05"));
  // A negative span counts back from midnight: one minute before 00:00:00 is 23:59:00.
  EXPECT_EQ(plat::formatElapsed(-60000, ptBR), QStringLiteral("23:59:00"));
  // Milliseconds are cut off, not rounded.
  EXPECT_EQ(plat::formatElapsed(999, ptBR), QStringLiteral("00:00:00"));
}

TEST(DateAndTime, DayFirstWithRegionalSeparators) {
  EXPECT_EQ(plat::formatDate(QDate(2025, 1, 31), ptBR), QStringLiteral("31/01/2025"));
  EXPECT_EQ(plat::formatTime(QTime(7, 5, 9), ptBR), QStringLiteral("07:05:09"));
  const QLocale de(QLocale::German, QLocale::Germany);
  EXPECT_EQ(plat::formatDate(QDate(2025, 1, 31), de), QStringLiteral("31.01.2025"));
}

}  // namespace
