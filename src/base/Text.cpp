/*
 * Trims and quotes text into new strings, leaving the argument unchanged.
 */
#include "base/Text.h"

namespace plat {

QString trimControl(const QString &s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && s[begin].unicode() <= 32) ++begin;
  while (end > begin && s[end - 1].unicode() <= 32) --end;
  // Text made only of such characters ends with begin == end, giving an empty string.
  return s.mid(begin, end - begin);
}

QString withoutTrailingBlanks(const QString &s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1] == QLatin1Char(' ')) --n;
  return s.left(n);
}

QString quoted(const QString &s) {
  QString out = s;
  // Runs before the outer quotes are added, so those stay single: D'AGUA becomes 'D''AGUA'.
  out.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace plat
