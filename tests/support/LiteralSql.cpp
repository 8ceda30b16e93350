/*
 * Turns number texts and fixed-point integers into SQL literals, choosing the shortest digits that
 * still stand for the same value and then plain or exponent notation.
 */
#include "support/LiteralSql.h"

#include <cmath>

#include "base/Decimal.h"
#include "base/RegionalFormat.h"
#include "base/Text.h"
#include "stock/unit/LiteralNumerico.h"

namespace testing_support {

namespace {

bool emExpoente(const plat::DecimalDigits &d) { return d.decimals() > 8 || d.exponent >= 15; }

QString escreve(const plat::DecimalDigits &d) {
  if (d.digits == "0") return QStringLiteral("0");
  return QString::fromLatin1((emExpoente(d) ? plat::exponential(d) : plat::positional(d)).c_str());
}

}  // namespace

QString LiteralNumerico(const QString &texto, const QLocale &loc) {
  const QString t = plat::trimControl(texto);
  if (t.isEmpty()) return QStringLiteral("0");
  const auto valor = plat::parseNumber(t, loc);
  if (!valor || !std::isfinite(*valor)) {
    throw LiteralError(QStringLiteral("'%1' não é um número válido").arg(texto).toStdString());
  }
  // A text counts as single precision when the value and its float render alike. 0.1 does not: its
  // float renders as 0.100000001490116, so it goes on as a double.
  const float simples = static_cast<float>(*valor);
  const bool ehSimples = std::isfinite(simples) && plat::formatGeneral(static_cast<double>(simples), QLocale::c()) ==
                                                       plat::formatGeneral(*valor, QLocale::c());
  if (ehSimples) return escreve(plat::digitsOf(simples));
  // The shortest representation that round-trips, limited to 15 significant digits.
  plat::DecimalDigits d = plat::digitsOf(*valor);
  // 0.30000000000000004 needs 17 digits to round-trip and is therefore cut to 15.
  if (d.digits.size() > 15) d = plat::digitsOf(*valor, 15);
  return escreve(d);
}

QString LiteralFixo4(std::int64_t dezmilesimos) {
  return QString::fromLatin1(plat::scaledText(dezmilesimos, 4).c_str());
}

}  // namespace testing_support
