#include "base/Arredonda.h"

#include <charconv>
#include <string>

#include "base/RegionalFormat.h"

double Arredonda(double valor, int decimais) {
  const plat::FixedDigits d = plat::fixedDigits(valor, decimais);
  std::string text = (d.negative ? "-" : "") + d.integer;
  if (!d.fraction.empty()) text += "." + d.fraction;
  double out = 0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}
