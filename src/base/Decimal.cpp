/*
 * Turns doubles into decimal digit strings and rounds on the characters, so that no binary
 * multiplication or division adds an error of its own. std::to_chars supplies the digits, split
 * reads them into a DecimalDigits, and positional, exponential and fixedDigits work from that.
 * fixedDigits and roundDecimalText both cut at the wanted place and carry with increment, but one
 * starts from a double and the other from the digits of a given text; fixedText writes the result
 * of either. scaledText stands apart and works on an integer alone.
 */
#include "base/Decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace plat {
namespace {

// Splits to_chars' scientific text "[-]d[.ddd]e±XX".
DecimalDigits split(const char *text) {
  DecimalDigits d;
  // The member starts as "0", which would otherwise stay in front as a false first digit.
  d.digits.clear();
  const char *p = text;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  // atoi takes the sign and the leading zero of the exponent, so "e-07" gives -7.
  d.exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.digits = "0";
  if (d.digits == "0") d.exponent = 0;
  return d;
}

// Adds one unit in the last place of the digit string `digits`. Returns true when the
// carry runs out of the front ("999" becomes "000").
bool increment(std::string &digits) {
  // Walks from the last digit and stops at the first that is not 9: "1299" becomes "1300". An
  // empty string returns true at once, which fixedDigits relies on when no digit is kept.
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

std::string stripLeadingZeros(const std::string &s) {
  const auto nz = s.find_first_not_of('0');
  return nz == std::string::npos ? "0" : s.substr(nz);
}

}  // namespace

DecimalDigits digitsOf(double value, int significant) {
  // to_chars would write "inf" or "nan", which hold no digits to split; the default result stands
  // for zero.
  if (!std::isfinite(value)) return {};
  char buf[64];
  // `significant` counts the first digit but scientific precision does not, hence the - 1: 18 asks
  // for 17 places. to_chars writes no terminator, and split needs one.
  const auto r = significant > 0
                     ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1)
                     : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  *r.ptr = '\0';
  return split(buf);
}

// Kept apart from the double overload because widening changes the shortest digits: 0.1f gives "1"
// with exponent -1 here, but 0.10000000149011612 as a double.
DecimalDigits digitsOf(float value) {
  if (!std::isfinite(value)) return {};
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  *r.ptr = '\0';
  return split(buf);
}

std::string positional(const DecimalDigits &d) {
  // Returning before the sign is written keeps a negative zero from printing as "-0".
  if (d.digits == "0") return "0";
  std::string out = d.negative ? "-" : "";
  const int decimals = d.decimals();
  // The exponent decides where the point falls. "35" with exponent -3 needs two zeros after "0.",
  // "12" with exponent 3 has decimals() of -2 and gets two zeros behind it, and "125" with
  // exponent 1 is split after two digits.
  if (d.exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
  } else if (decimals <= 0) {
    out += d.digits + std::string(static_cast<std::size_t>(-decimals), '0');
  } else {
    const auto point = static_cast<std::size_t>(d.exponent) + 1;
    out += d.digits.substr(0, point) + "." + d.digits.substr(point);
  }
  return out;
}

std::string exponential(const DecimalDigits &d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  return out + "E" + std::to_string(d.exponent);
}

FixedDigits fixedDigits(double value, int decimals) {
  FixedDigits out;
  // A negative count would turn into a huge size in the casts below.
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value) || value == 0.0) {
    out.integer = "0";
    out.fraction.assign(static_cast<std::size_t>(decimals), '0');
    return out;
  }
  out.negative = value < 0;
  const DecimalDigits d = digitsOf(std::fabs(value), 18);
  // `point` digits stand before the point; `keep` digits of the expansion survive.
  int point = d.exponent + 1;
  // For 1.25 at one place, `keep` is 2 of the digits "125". It is 0 when the rounding digit is the
  // very first one, and negative when the value lies further below the last place, as 0.001 at one
  // place; then nothing is kept and the result is zero.
  const int keep = point + decimals;
  std::string kept;
  if (keep >= static_cast<int>(d.digits.size())) {
    kept = d.digits + std::string(static_cast<std::size_t>(keep) - d.digits.size(), '0');
  } else if (keep >= 0) {
    kept = d.digits.substr(0, static_cast<std::size_t>(keep));
    // The first dropped digit alone decides. 9.96 at one place keeps "99", the 6 carries it to
    // "00", and the inserted 1 makes "100", read below as 10.0. For 0.75 at no places `kept` is
    // empty and becomes "1".
    if (d.digits[static_cast<std::size_t>(keep)] >= '5' && increment(kept)) {
      kept.insert(kept.begin(), '1');
      ++point;
    }
  }
  // Counting from the end stays right after a carry has lengthened `kept`, since the last
  // `decimals` characters are the fraction.
  const int intDigits = static_cast<int>(kept.size()) - decimals;
  if (intDigits <= 0) {
    out.integer = "0";
    out.fraction = std::string(static_cast<std::size_t>(-intDigits), '0') + kept;
  } else {
    out.integer = stripLeadingZeros(kept.substr(0, static_cast<std::size_t>(intDigits)));
    out.fraction = kept.substr(static_cast<std::size_t>(intDigits));
  }
  out.fraction.resize(static_cast<std::size_t>(decimals), '0');
  // -0.04 at one place ends as 0.0 and must not show a minus sign.
  if (out.integer == "0" && out.fraction.find_first_not_of('0') == std::string::npos) out.negative = false;
  return out;
}

std::optional<FixedDigits> roundDecimalText(const std::string &text, int decimals) {
  std::string s = text;
  FixedDigits d;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    d.negative = s[0] == '-';
    s.erase(0, 1);
  }
  const auto point = s.find('.');
  std::string integer = s.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
  // "5." and ".5" pass, but a lone point, a lone sign or empty text does not.
  if (integer.empty() && frac.empty()) return std::nullopt;
  for (const std::string *part : {&integer, &frac}) {
    // This also refuses a second point, blanks and exponents, since `frac` holds everything after
    // the first point.
    if (part->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  }
  if (decimals < 0) decimals = 0;
  // Has to be read before the resize drops the deciding digit. The text "2.675" at two places sees
  // the 5 and gives 2.68, where the double nearest to 2.675 gives 2.67.
  const bool up = frac.size() > static_cast<std::size_t>(decimals) && frac[static_cast<std::size_t>(decimals)] >= '5';
  frac.resize(static_cast<std::size_t>(decimals), '0');
  std::string all = (integer.empty() ? "0" : integer) + frac;
  // The carry crosses the point because both parts are joined: "9.99" at one place goes from "99"
  // to "100", then splits into 10 and 0.
  if (up && increment(all)) all.insert(all.begin(), '1');
  d.integer = stripLeadingZeros(all.substr(0, all.size() - static_cast<std::size_t>(decimals)));
  d.fraction = all.substr(all.size() - static_cast<std::size_t>(decimals));
  if (d.integer == "0" && d.fraction.find_first_not_of('0') == std::string::npos) d.negative = false;
  return d;
}

std::string fixedText(const FixedDigits &d) {
  std::string out = (d.negative ? "-" : "") + d.integer;
  if (!d.fraction.empty()) out += "." + d.fraction;
  return out;
}

std::string scaledText(std::int64_t unscaled, int scale) {
  const bool negative = unscaled < 0;
  // The magnitude as unsigned, so that INT64_MIN stays exact.
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(unscaled) : static_cast<std::uint64_t>(unscaled);
  std::string digits = std::to_string(mag);
  const std::string sign = negative ? "-" : "";
  if (scale <= 0) return sign + (mag != 0 ? digits + std::string(static_cast<std::size_t>(-scale), '0') : digits);
  // Pads until one digit is left for the integer part: (5, 4) becomes "00005" and then "0.0005".
  if (digits.size() <= static_cast<std::size_t>(scale)) {
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  }
  const std::string integer = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
  std::string frac = digits.substr(digits.size() - static_cast<std::size_t>(scale));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return sign + integer + (frac.empty() ? "" : "." + frac);
}

}  // namespace plat
