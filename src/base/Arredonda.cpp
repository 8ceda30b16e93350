/*
 * Rounds a double by writing it as fixed decimal text and parsing that text back; NaN and
 * infinities come out as 0.
 */
#include "base/Arredonda.h"

#include <charconv>
#include <string>

#include "base/Decimal.h"

double Arredonda(double valor, int decimais) {
  const std::string text = plat::fixedText(plat::fixedDigits(valor, decimais));
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}
