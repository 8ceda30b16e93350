#pragma once
// Exact decimal arithmetic on scaled integers (a value held as unscaled × 10^-scale), in
// 128 bits so that rescaling a 64-bit value never overflows on the way. Rounding is half
// away from zero, as the database rounds a value stored into a NUMERIC column.

#include <cstdint>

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

}  // namespace plat
