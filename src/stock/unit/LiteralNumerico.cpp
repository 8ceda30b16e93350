#include "stock/unit/LiteralNumerico.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>

#include "base/Decimal.h"

namespace {

// Literals that would need more than 8 decimals, or 15 or more integer digits, are
// written in exponent form (read by the server as DOUBLE PRECISION).
bool emExpoente(const plat::DecimalDigits &d) { return d.decimals() > 8 || d.exponent >= 15; }

}  // namespace

TValorLiteral LiteralDeSimples(float valor) {
  TValorLiteral r;
  if (valor == 0.0f || !std::isfinite(valor)) return r;
  const plat::DecimalDigits d = plat::digitsOf(valor);
  if (emExpoente(d)) {
    r.exato = false;
    const std::string texto = plat::exponential(d);
    std::from_chars(texto.data(), texto.data() + texto.size(), r.valor);
    return r;
  }
  // The digits of the literal as an integer, scaled by its decimals.
  std::int64_t m = std::stoll(d.digits);
  const int n = d.decimals();
  if (n < 0) m *= static_cast<std::int64_t>(plat::pow10(-n));
  r.escala = n < 0 ? 0 : n;
  r.mantissa = d.negative ? -m : m;
  r.valor = static_cast<double>(r.mantissa) / static_cast<double>(plat::pow10(r.escala));
  return r;
}
