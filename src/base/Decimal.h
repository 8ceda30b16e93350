#pragma once
// Exact decimals, in one place: the decimal digits of binary values, their rounding and
// their layout as text, and arithmetic on scaled integers (a value held as
// unscaled × 10^-scale). Every rounding here is half away from zero, as the database
// rounds a value stored into a NUMERIC column and as decimal formatting rounds.
//
// Everything is locale-free and writes "." as the decimal point; the regional formats
// (RegionalFormat.h) put the locale's separators in. No function depends on the C locale.

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

using Int128 = __int128;

inline Int128 pow10(int n) {
  Int128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// `v` divided by 10^n, rounded half away from zero; multiplied by 10^-n when n < 0.
inline Int128 divideRounded(Int128 v, int n) {
  if (n <= 0) return v * pow10(-n);
  const Int128 f = pow10(n);
  const Int128 q = v / f, r = v % f;
  const Int128 mag = r < 0 ? -r : r;
  return q + (2 * mag >= f ? (v < 0 ? -1 : 1) : 0);
}

// `unscaled` at `from` decimals brought to `to` decimals.
inline Int128 rescale(Int128 unscaled, int from, int to) { return divideRounded(unscaled, from - to); }

// The significant decimal digits of a value: value = d1.d2d3... × 10^exponent.
struct DecimalDigits {
  bool negative = false;
  std::string digits = "0";  // without the point, no trailing zeros; "0" for zero
  int exponent = 0;          // the power of ten of the first digit
  // Digits after the point when written out positionally (negative: zeros before it).
  int decimals() const { return static_cast<int>(digits.size()) - 1 - exponent; }
};

// The shortest digits that read back as `value`, or, with `significant` > 0, the value
// rounded to that many significant digits. Trailing zeros are dropped.
DecimalDigits digitsOf(double value, int significant = 0);
// The shortest digits that read back as the single-precision `value`.
DecimalDigits digitsOf(float value);

// Positional text: "-12.5", "0.0035", "1200"; "0" for zero (no sign).
std::string positional(const DecimalDigits &d);
// Exponent text: "1.5E-7", "-2E20" (no plus sign, no leading zeros in the exponent).
std::string exponential(const DecimalDigits &d);

// A value in fixed-point notation, as digit strings.
struct FixedDigits {
  bool negative = false;  // never set for a value that rounds to zero
  std::string integer;    // at least "0", no leading zeros
  std::string fraction;   // exactly the requested number of digits
};
// The value's 18 significant digits rounded half away from zero to `decimals` places.
FixedDigits fixedDigits(double value, int decimals);
// Plain decimal text ("[-+]digits[.digits]", "." as the point) rounded half away from
// zero on its own digits to `decimals` places; empty for anything else.
std::optional<FixedDigits> roundDecimalText(const std::string &text, int decimals);
// "[-]integer[.fraction]": the fixed digits as text, the fraction whole.
std::string fixedText(const FixedDigits &d);

// unscaled × 10^-scale as positional text, the fraction without trailing zeros:
// (12500, 4) gives "1.25", (-5, 0) "-5", (7, -2) "700".
std::string scaledText(std::int64_t unscaled, int scale);

}  // namespace plat
