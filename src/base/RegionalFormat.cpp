#include "base/RegionalFormat.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plat {
namespace {

QString firstSeparator(const QString &format, const QString &fallback) {
  for (QChar c : format) {
    if (!c.isLetter() && !c.isSpace()) return QString(c);
  }
  return fallback;
}

QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Rounds the decimal digit string `digits` (no point) up by one unit in its last place.
// Returns true when the carry runs out of the front ("999" -> "000", carry).
bool incrementDigits(std::string &digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it == '9') {
      *it = '0';
    } else {
      ++*it;
      return false;
    }
  }
  return true;
}

}  // namespace

QString dateSeparator(const QLocale &loc) {
  return firstSeparator(loc.dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
}

QString timeSeparator(const QLocale &loc) {
  return firstSeparator(loc.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QString formatDate(const QDate &date, const QLocale &loc) {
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
  ms %= day;
  if (ms < 0) ms += day;
  return formatTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), loc);
}

FixedDigits fixedDigits(double value, int decimals) {
  FixedDigits out;
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value) || value == 0.0) {
    out.integer = "0";
    out.fraction.assign(static_cast<std::size_t>(decimals), '0');
    return out;
  }
  out.negative = value < 0;
  // to_chars is exact and ignores the C locale, which the application object sets.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 17);  // d.(17 digits)e±XX
  *res.ptr = '\0';
  std::string mantissa;
  const char *p = buf;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') mantissa.push_back(*p);
  }
  const int exponent = std::atoi(p + 1);
  // value = 0.mantissa * 10^(exponent + 1): `point` digits stand before the point.
  int point = exponent + 1;
  const int keep = point + decimals;  // digits of the mantissa that survive
  std::string kept;
  if (keep < 0) {
    kept.clear();
  } else if (keep >= static_cast<int>(mantissa.size())) {
    kept = mantissa + std::string(static_cast<std::size_t>(keep) - mantissa.size(), '0');
  } else {
    kept = mantissa.substr(0, static_cast<std::size_t>(keep));
    if (mantissa[static_cast<std::size_t>(keep)] >= '5') {
      if (incrementDigits(kept)) {
        kept.insert(kept.begin(), '1');
        ++point;
      }
    }
  }
  // Lay the kept digits out around the point.
  const int totalFraction = decimals;
  std::string all = kept;
  const int intDigits = static_cast<int>(all.size()) - totalFraction;
  if (intDigits <= 0) {
    out.integer = "0";
    out.fraction = std::string(static_cast<std::size_t>(-intDigits), '0') + all;
  } else {
    out.integer = all.substr(0, static_cast<std::size_t>(intDigits));
    out.fraction = all.substr(static_cast<std::size_t>(intDigits));
  }
  out.fraction.resize(static_cast<std::size_t>(decimals), '0');
  const auto firstNonZero = out.integer.find_first_not_of('0');
  out.integer = firstNonZero == std::string::npos ? "0" : out.integer.substr(firstNonZero);
  if (out.integer == "0" && out.fraction.find_first_not_of('0') == std::string::npos) {
    out.negative = false;
  }
  return out;
}

QString formatKb(double value, const QLocale &loc) {
  const FixedDigits d = fixedDigits(value, 1);
  QString text;
  if (d.integer != "0") {
    const QString group = loc.groupSeparator();
    const std::string &i = d.integer;
    for (std::size_t k = 0; k < i.size(); ++k) {
      if (k > 0 && (i.size() - k) % 3 == 0) text += group;
      text += QChar(i[k]);
    }
  }
  if (d.fraction != "0") text += loc.decimalPoint() + QString::fromLatin1(d.fraction.c_str());
  if (d.negative && !text.isEmpty()) text.prepend(QLatin1Char('-'));
  return text + QStringLiteral(" Kb");
}

QString formatGeneral(double value, const QLocale &loc, int digits) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (value == 0.0) return QStringLiteral("0");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
  *res.ptr = '\0';
  // Split "[-]d.ddde±XX" into significant digits and exponent.
  std::string s(buf);
  const bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  const auto e = s.find('e');
  const int exponent = std::atoi(s.c_str() + e + 1);
  std::string mant;
  for (std::size_t k = 0; k < e; ++k) {
    if (s[k] != '.') mant.push_back(s[k]);
  }
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  const QString dp = loc.decimalPoint();
  QString out = negative ? QStringLiteral("-") : QString();
  if (exponent < -5 || exponent >= digits) {
    out += QChar(mant[0]);
    if (mant.size() > 1) out += dp + QString::fromLatin1(mant.c_str() + 1);
    out += QStringLiteral("E") + QString::number(exponent);
    return out;
  }
  if (exponent < 0) {
    out += QStringLiteral("0") + dp + QString(-exponent - 1, QLatin1Char('0')) + QString::fromLatin1(mant.c_str());
    return out;
  }
  const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
  if (mant.size() <= intDigits) {
    out +=
        QString::fromLatin1(mant.c_str()) + QString(static_cast<qsizetype>(intDigits - mant.size()), QLatin1Char('0'));
  } else {
    out += QString::fromLatin1(mant.substr(0, intDigits).c_str()) + dp +
           QString::fromLatin1(mant.substr(intDigits).c_str());
  }
  return out;
}

std::optional<double> parseNumber(const QString &text, const QLocale &loc) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  const QString dp = loc.decimalPoint();
  if (dp != QStringLiteral(".")) t.replace(dp, QStringLiteral("."));
  std::string s = t.toStdString();
  // Plain C syntax only: sign, digits, one point, optional exponent.
  std::size_t k = 0;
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
  const char *begin = s.c_str() + (s[0] == '+' ? 1 : 0);
  const auto res = std::from_chars(begin, s.c_str() + s.size(), out);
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
  FixedDigits d;
  if (t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
    d = fixedDigits(*v, 4);
  } else {
    std::string s = t.toStdString();
    d.negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    const auto point = s.find('.');
    d.integer = s.substr(0, point);
    std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
    if (d.integer.empty()) d.integer = "0";
    const bool up = frac.size() > 4 && frac[4] >= '5';
    frac.resize(4, '0');
    std::string all = d.integer + frac;
    if (up && incrementDigits(all)) all.insert(all.begin(), '1');
    d.integer = all.substr(0, all.size() - 4);
    d.fraction = all.substr(all.size() - 4);
    const auto nz = d.integer.find_first_not_of('0');
    d.integer = nz == std::string::npos ? "0" : d.integer.substr(nz);
  }
  if (d.integer.size() > 14) return std::nullopt;  // beyond +-922,337,203,685,477
  const std::int64_t units = std::stoll(d.integer) * 10000 + std::stoll(d.fraction);
  return d.negative ? -units : units;
}

}  // namespace plat
