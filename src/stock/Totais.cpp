#include "stock/Totais.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/Error.h"
#include "platform/PreparedStatement.h"

namespace {

using int128 = __int128;

int128 pow10(int n) {
  int128 r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// Divides by 10^n, rounding half away from zero.
int128 arredonda(int128 v, int n) {
  if (n <= 0) return v * pow10(-n);
  const int128 f = pow10(n);
  const int128 q = v / f, r = v % f;
  const int128 mag = r < 0 ? -r : r;
  return q + (2 * mag >= f ? (v < 0 ? -1 : 1) : 0);
}

std::int64_t cabe(int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
    throw plat::Error(plat::ErrorKind::Refused, "arithmetic exception, numeric overflow, or string truncation");
  }
  return static_cast<std::int64_t>(v);
}

std::int64_t deReal(double d, int escala) {
  const double v = d * static_cast<double>(pow10(escala));
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
    throw plat::Error(plat::ErrorKind::Refused, "arithmetic exception, numeric overflow, or string truncation");
  }
  return std::llround(v);
}

}  // namespace

TValorLiteral LiteralDeSimples(float valor) {
  TValorLiteral r;
  if (valor == 0.0f || !std::isfinite(valor)) return r;
  // Shortest digits that give the float back, in scientific form: "d.ddde±x".
  char buf[64];
  const auto fim = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific).ptr;
  const std::string s(buf, fim);
  const bool negativo = s[0] == '-';
  const auto e = s.find('e');
  std::string digitos;
  for (std::size_t k = negativo ? 1 : 0; k < e; ++k) {
    if (s[k] != '.') digitos.push_back(s[k]);
  }
  while (digitos.size() > 1 && digitos.back() == '0') digitos.pop_back();
  const int expoente = std::atoi(s.c_str() + e + 1);
  const int decimais = static_cast<int>(digitos.size()) - 1 - expoente;
  if (decimais > 8 || expoente >= 15) {
    r.exato = false;
    r.valor = std::strtod(s.c_str(), nullptr);
    return r;
  }
  std::int64_t m = std::stoll(digitos);
  if (decimais < 0) {
    m *= static_cast<std::int64_t>(pow10(-decimais));
    r.escala = 0;
  } else {
    r.escala = decimais;
  }
  r.mantissa = negativo ? -m : m;
  r.valor = static_cast<double>(r.mantissa) / static_cast<double>(pow10(r.escala));
  return r;
}

void TAcumulador::Soma(const TValorLiteral &v) {
  if (!coluna_.escala) {
    real_ += v.exato ? static_cast<double>(v.mantissa) / static_cast<double>(pow10(v.escala)) : v.valor;
    return;
  }
  const int s = *coluna_.escala;
  if (!v.exato) {
    escalado_ = deReal(static_cast<double>(escalado_) / static_cast<double>(pow10(s)) + v.valor, s);
  } else if (v.escala <= s) {
    escalado_ = cabe(static_cast<int128>(escalado_) + static_cast<int128>(v.mantissa) * pow10(s - v.escala));
  } else {
    const int k = v.escala - s;
    escalado_ = cabe(arredonda(static_cast<int128>(escalado_) * pow10(k) + v.mantissa, k));
  }
}

void TAcumulador::TresDecimais() {
  if (!coluna_.escala) {
    real_ = static_cast<double>(deReal(real_, 3)) / 1000.0;
    return;
  }
  const int s = *coluna_.escala;
  if (s > 3) escalado_ = cabe(arredonda(escalado_, s - 3) * pow10(s - 3));
}

void TAcumulador::Grava(plat::PreparedStatement &stmt, int i) const {
  if (coluna_.escala) {
    stmt.setDecimal(i, escalado_, *coluna_.escala);
  } else {
    stmt.setDouble(i, real_);
  }
}
