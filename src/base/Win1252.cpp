#include "base/Win1252.h"

#include <array>

namespace plat {
namespace {

// Unicode code points of bytes 0x80..0x9F; 0 marks the five bytes the code page leaves
// undefined, which map to the C1 control with the same value.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char toByte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    if (kHigh[i] == 0 && c == 0x80 + i) return static_cast<char>(c);
  }
  return '?';
}

}  // namespace

std::string toWin1252(const QString &text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (QChar ch : text) out.push_back(toByte(ch.unicode()));
  return out;
}

QString fromWin1252(std::string_view bytes) {
  QString out;
  out.resize(static_cast<qsizetype>(bytes.size()));
  QChar *dst = out.data();
  for (unsigned char b : bytes) {
    char16_t c = b;
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) c = kHigh[b - 0x80];
    *dst++ = QChar(c);
  }
  return out;
}

}  // namespace plat
