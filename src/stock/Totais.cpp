/*
 * Keeps a column's running total in one of two fields, chosen by whether the column has a scale: a
 * 64-bit integer at that scale, or a double. Exact results pass through cabe and rounded doubles
 * through deReal, which throw before the total changes. Grava binds the same field that the sums
 * went to.
 */
#include "stock/Totais.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Decimal.h"
#include "base/Error.h"
#include "db/PreparedStatement.h"

namespace {

using plat::Int128;
using plat::pow10;
using plat::rescale;

std::int64_t cabe(Int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min()) {
    throw plat::Error(plat::ErrorKind::Refused, "arithmetic exception, numeric overflow, or string truncation");
  }
  return static_cast<std::int64_t>(v);
}

// A double stored into a column of `escala` decimals, as the server stores it.
std::int64_t deReal(double d, int escala) {
  const double v = d * static_cast<double>(pow10(escala));
  // The limit sits just under 2^63, about 9.22e18, which keeps llround in range.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
    throw plat::Error(plat::ErrorKind::Refused, "arithmetic exception, numeric overflow, or string truncation");
  }
  return std::llround(v);
}

}  // namespace

void TAcumulador::Soma(const TValorLiteral &v) {
  if (!coluna_.escala) {
    real_ += v.valor;
    return;
  }
  const int s = *coluna_.escala;
  if (!v.exato) {
    escalado_ = deReal(static_cast<double>(escalado_) / static_cast<double>(pow10(s)) + v.valor, s);
  } else {
    // Exact at the larger scale, then stored at the column's.
    const int k = std::max(v.escala, s);
    // Scale 2, total 100 (1.00) plus mantissa 5 at scale 3 (0.005): k is 3, 1000 + 5 = 1005,
    // stored as 101 (1.01).
    escalado_ = cabe(rescale(rescale(escalado_, s, k) + rescale(v.mantissa, v.escala, k), k, s));
  }
}

void TAcumulador::TresDecimais() {
  if (!coluna_.escala) {
    real_ = static_cast<double>(deReal(real_, 3)) / 1000.0;
    return;
  }
  const int s = *coluna_.escala;
  if (s > 3) escalado_ = cabe(rescale(rescale(escalado_, s, 3), 3, s));
}

void TAcumulador::Grava(plat::PreparedStatement &stmt, int i) const {
  if (coluna_.escala) {
    stmt.setDecimal(i, escalado_, *coluna_.escala);
  } else {
    stmt.setDouble(i, real_);
  }
}
