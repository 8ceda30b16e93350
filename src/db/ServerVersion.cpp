/*
 * Turns the server's version text into numbers and words the refusal of a server that is unknown
 * or too old. Parsing never fails outright: an unrecognised text leaves the major number 0, which
 * known() reports as unknown.
 */
#include "db/ServerVersion.h"

#include <QRegularExpression>

namespace plat {

QString ServerVersion::name() const {
  if (!known()) return QStringLiteral("Firebird (versão desconhecida)");
  return QStringLiteral("Firebird %1.%2.%3").arg(major).arg(minor).arg(release);
}

ServerVersion parseServerVersion(const QString &text) {
  static const QRegularExpression number(QStringLiteral("^[A-Z]{2}-[VTBA](\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
  ServerVersion v;
  // Kept even when the pattern fails, so that unsupportedReason() can quote what the server said.
  v.text = text.trimmed();
  const QRegularExpressionMatch m = number.match(v.text);
  // Only Firebird says "Firebird" there; InterBase, whose numbers run ahead (7.5, 2020),
  // does not.
  if (!m.hasMatch() || !v.text.contains(QStringLiteral("Firebird"))) return v;
  // "LI-V4.0.5.3140 Firebird 4.0" gives 4, 0 and 5; the build number is ignored. A missing third
  // number is captured as empty and becomes 0.
  v.major = m.captured(1).toInt();
  v.minor = m.captured(2).toInt();
  v.release = m.captured(3).toInt();
  return v;
}

QString unsupportedReason(const ServerVersion &v) {
  if (!v.known()) {
    return QStringLiteral(
               "o servidor não disse uma versão do Firebird que este programa reconheça (%1); ele precisa de Firebird "
               "3.0 ou mais novo (versões de registro, RDB$RECORD_VERSION)")
        .arg(v.text.isEmpty() ? QStringLiteral("nenhuma resposta") : QLatin1Char('\'') + v.text + QLatin1Char('\''));
  }
  if (v.major < 3) {
    return QStringLiteral(
               "o servidor é %1 ('%2'); este programa precisa de Firebird 3.0 ou mais novo (versões de registro, "
               "RDB$RECORD_VERSION): nada foi lido nem gravado")
        .arg(v.name(), v.text);
  }
  return {};
}

}  // namespace plat
