/*
 * Writes dates, times and numbers with a locale's separators and reads numbers back. Rounding
 * happens on locale-free digits from the decimal functions, and the locale's marks are added
 * afterwards. parseNumber goes the other way: it turns the locale's decimal point into ".", checks
 * the syntax itself and leaves the conversion to from_chars. parseFixed4 calls it first as the
 * syntax check, then rounds from the text where the form allows.
 */
#include "base/RegionalFormat.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plat {
namespace {

// Takes the first character that is neither letter nor space, so "dd.MM.yy" gives ".".
QString firstSeparator(const QString &format, const QString &fallback) {
  for (QChar c : format) {
    if (!c.isLetter() && !c.isSpace()) return QString(c);
  }
  return fallback;
}

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

QString dateSeparator(const QLocale &loc) {
  return firstSeparator(loc.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
}

QString timeSeparator(const QLocale &loc) {
  return firstSeparator(loc.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QString formatDate(const QDate &date, const QLocale &loc) {
  // Only the separator follows the locale; the order stays day, month, year. 5 March 2024 under
  // en_US is "05/03/2024".
  const QString sep = dateSeparator(loc);
  return two(date.day()) + sep + two(date.month()) + sep +
         QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString formatTime(const QTime &time, const QLocale &loc) {
  const QString sep = timeSeparator(loc);
  return two(time.hour()) + sep + two(time.minute()) + sep + two(time.second());
}

QString formatElapsed(std::int64_t ms, const QLocale &loc) {
  constexpr std::int64_t day = 24LL * 3600 * 1000;
  // The remainder keeps the sign of `ms`, so a day is added to negative ones: -1000 becomes
  // 86399000, shown as 23:59:59. The result also fits the int that QTime takes.
  ms %= day;
  if (ms < 0) ms += day;
  return formatTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), loc);
}

QString formatKb(double value, const QLocale &loc) {
  const FixedDigits d = fixedDigits(value, 1);
  QString text;
  if (d.integer != "0") {
    const QString group = loc.groupSeparator();
    const std::string &i = d.integer;
    for (std::size_t k = 0; k < i.size(); ++k) {
      // A separator goes in where the digits left are a multiple of three: in "12345" before the
      // 3. The k > 0 test keeps "123" from starting with one.
      if (k > 0 && (i.size() - k) % 3 == 0) text += group;
      text += QChar(i[k]);
    }
  }
  // One place was asked for, so the fraction is a single character and comparing with "0" is
  // enough.
  if (d.fraction != "0") text += loc.decimalPoint() + QString::fromLatin1(d.fraction.c_str());
  if (d.negative && !text.isEmpty()) text.prepend(QLatin1Char('-'));
  return text + QStringLiteral(" Kb");
}

QString formatGeneral(double value, const QLocale &loc, int digits) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (value == 0.0) return QStringLiteral("0");
  const DecimalDigits d = digitsOf(value, digits);
  // The exponent is taken after rounding: 999999.7 at 6 digits has become 1 with exponent 6, and
  // so prints as "1E6".
  const std::string text = d.exponent < -5 || d.exponent >= digits ? exponential(d) : positional(d);
  return QString::fromLatin1(text.c_str()).replace(QLatin1Char('.'), loc.decimalPoint());
}

std::optional<double> parseNumber(const QString &text, const QLocale &loc) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  const QString dp = loc.decimalPoint();
  // A dot is a decimal point under any locale, so "1.234" under pt_BR reads as 1.234, not as 1234.
  // "1.234,5" gets two points and is refused below.
  if (dp != QStringLiteral(".")) t.replace(dp, QStringLiteral("."));
  std::string s = t.toStdString();
  // Plain C syntax only: sign, digits, one point, optional exponent.
  std::size_t k = 0;
  // The syntax is checked by hand because from_chars would also take "inf" and "nan", and would
  // read "1e" as 1 and stop there.
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  bool digits = false;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, digits = true;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, digits = true;
  }
  if (!digits) return std::nullopt;
  if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
    ++k;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    bool expDigits = false;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, expDigits = true;
    if (!expDigits) return std::nullopt;
  }
  if (k != s.size()) return std::nullopt;
  double out = 0;
  // from_chars accepts a leading minus but not a plus.
  const char *begin = s.c_str() + (s[0] == '+' ? 1 : 0);
  const auto res = std::from_chars(begin, s.c_str() + s.size(), out);
  // Well-formed text can still fail here when its value does not fit a double, as "1e999".
  if (res.ec != std::errc() || res.ptr != s.c_str() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> parseFixed4(const QString &text, const QLocale &loc) {
  const auto v = parseNumber(text, loc);
  if (!v) return std::nullopt;
  // Plain decimal text is rounded on its own digits; exponent forms go through the value.
  QString t = text.trimmed();
  const QString dp = loc.decimalPoint();
  if (dp != QStringLiteral(".")) t.replace(dp, QStringLiteral("."));
  // "1.00005" has a 5 as its fifth decimal and rounds to 1.0001, or 10001 units; "1.5e-1" goes
  // through the double and gives 1500.
  const std::optional<FixedDigits> d = t.contains(QLatin1Char('e'), Qt::CaseInsensitive)
                                           ? std::optional<FixedDigits>(fixedDigits(*v, 4))
                                           : roundDecimalText(t.toStdString(), 4);
  // Leading zeros are already gone, so the size counts real digits. Fourteen of them give at most
  // 999999999999999999 units, which fits 64 bits, so the sum below cannot overflow.
  if (!d || d->integer.size() > 14) return std::nullopt;  // beyond +-922,337,203,685,477
  // The fraction has exactly four digits, so its number is already in ten-thousandths: "0500" adds
  // 500.
  const std::int64_t units = std::stoll(d->integer) * 10000 + std::stoll(d->fraction);
  return d->negative ? -units : units;
}

}  // namespace plat
