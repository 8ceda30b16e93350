/*
 * Checks conversion between Windows-1252 bytes and QString in both directions, including bytes
 * without a character and characters without a byte.
 */
#include "base/Win1252.h"

#include <gtest/gtest.h>

TEST(Win1252, RoundTripsTheWholeCodePage) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(plat::toWin1252(plat::fromWin1252(all)), all);
}

TEST(Win1252, MapsTheHighControlRangeToItsCharacters) {
  EXPECT_EQ(plat::fromWin1252("\x80"), QString(QChar(0x20AC)));
  EXPECT_EQ(plat::fromWin1252("\x9F"), QString(QChar(0x0178)));
  // The code page assigns nothing to 0x81, so it maps to the control character of the same number.
  EXPECT_EQ(plat::fromWin1252("\x81"), QString(QChar(0x0081)));
  EXPECT_EQ(plat::toWin1252(QStringLiteral("Ação €")), std::string("A\xE7\xE3o \x80"));
  EXPECT_EQ(plat::toWin1252(QString(QChar(0x4E2D))), std::string("?"));
}
