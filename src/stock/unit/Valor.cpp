/*
 * Keeps numeric column values in memory in the form the server stores them. A column with a scale
 * is held as a 64-bit integer counted in its last decimal, one without as a double. TAcumulador
 * adds literals in that form and hands the total over as a TValor, while DoBanco brings values
 * read from the database to the same form, so the two can be compared with operator==. A scaled
 * result that does not fit throws instead of wrapping.
 */
#include "stock/unit/Valor.h"

#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/Decimal.h"
#include "base/Error.h"
#include "dataset/Dataset.h"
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
  // The limit lies just under 2^63 (about 9.223e18), so llround never gets a value outside its
  // range; NaN and infinity stop here too.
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
    // An exponent-form literal is a double to the server, so the sum is made in floating point and
    // then brought back to the column's scale.
    escalado_ = deReal(static_cast<double>(escalado_) / static_cast<double>(pow10(s)) + v.valor, s);
  } else {
    // Exact at the larger scale, then stored at the column's.
    const int k = std::max(v.escala, s);
    // With 1.00 in a column of 2 decimals, adding 3.125 sums 1000 + 3125 = 4125 at scale 3, and
    // only then goes to scale 2. Reducing the literal first could change the last digit.
    escalado_ = cabe(rescale(rescale(escalado_, s, k) + rescale(v.mantissa, v.escala, k), k, s));
  }
}

// In a floating column 2.34567 becomes 2346 thousandths, then 2.346. A scaled column of 3 decimals
// or fewer has nothing to drop.
void TAcumulador::TresDecimais() {
  if (!coluna_.escala) {
    real_ = static_cast<double>(deReal(real_, 3)) / 1000.0;
    return;
  }
  const int s = *coluna_.escala;
  if (s > 3) escalado_ = cabe(rescale(rescale(escalado_, s, 3), 3, s));
}

TValor TAcumulador::Valor() const {
  return coluna_.escala ? TValor::Exato(escalado_, *coluna_.escala) : TValor::Real(real_);
}

TValor TValor::Exato(std::int64_t escalado, int escala) {
  TValor v;
  v.tipo_ = Tipo::Exato;
  v.escalado_ = escalado;
  v.escala_ = static_cast<std::int8_t>(escala);
  return v;
}

// Compares the stored form, not the number: 1.5 at scale 1 (15) differs from 1.50 at scale 2
// (150). Two nulls are equal here, unlike in SQL.
bool TValor::operator==(const TValor &o) const {
  if (tipo_ != o.tipo_) return false;
  switch (tipo_) {
    case Tipo::Nulo: return true;
    case Tipo::Exato: return escala_ == o.escala_ && escalado_ == o.escalado_;
    case Tipo::Real: return real_ == o.real_;
  }
  return false;
}

TValor TValor::Real(double valor) {
  TValor v;
  v.tipo_ = Tipo::Real;
  v.real_ = valor;
  return v;
}

TValor TValor::DeDecimal(std::int64_t unscaled, int escala, TColuna coluna) {
  if (coluna.escala) return Exato(cabe(rescale(unscaled, escala, *coluna.escala)), *coluna.escala);
  return Real(static_cast<double>(unscaled) / static_cast<double>(pow10(escala)));
}

TValor TValor::DoBanco(const QVariant &valor, TColuna coluna) {
  if (valor.isNull()) return {};
  if (valor.userType() == qMetaTypeId<plat::Decimal>()) {
    const auto d = valor.value<plat::Decimal>();
    return DeDecimal(d.unscaled, d.scale, coluna);
  }
  if (valor.typeId() == QMetaType::Double || valor.typeId() == QMetaType::Float) {
    const double d = valor.toDouble();
    return coluna.escala ? Exato(deReal(d, *coluna.escala), *coluna.escala) : Real(d);
  }
  // What remains is read as an integer of scale 0: 7 for a column of 4 decimals is held as 70000.
  return DeDecimal(valor.toLongLong(), 0, coluna);
}

QString TValor::Texto() const {
  switch (tipo_) {
    case Tipo::Nulo: return {};
    case Tipo::Exato:
      return QString::fromStdString(plat::scaledText(escalado_, escala_)).replace(QLatin1Char('.'), QLatin1Char(','));
    case Tipo::Real: {
      char buf[64];
      // Gives the shortest digits that read back as the same double, whatever the locale; the
      // comma is put in afterwards.
      const auto r = std::to_chars(buf, buf + sizeof buf, real_);
      return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf)).replace(QLatin1Char('.'), QLatin1Char(','));
    }
  }
  return {};
}

// Null gives 0.0, so a caller that must tell it from a real zero cannot do so from this result.
double TValor::Aproximado() const {
  switch (tipo_) {
    case Tipo::Nulo: return 0.0;
    case Tipo::Exato: return static_cast<double>(escalado_) / static_cast<double>(pow10(escala_));
    case Tipo::Real: return real_;
  }
  return 0.0;
}

void TValor::Liga(plat::PreparedStatement &stmt, int i) const {
  switch (tipo_) {
    case Tipo::Nulo: stmt.setNull(i); break;
    // Bound as the scaled integer, so no digit is lost through a double.
    case Tipo::Exato: stmt.setDecimal(i, escalado_, escala_); break;
    case Tipo::Real: stmt.setDouble(i, real_); break;
  }
}
