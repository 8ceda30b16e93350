/*
 * Tidies and splits connection strings, then turns the parts into parameters or operator text. The
 * functions share no state; TPartesConexao carries the parse's result to the two that use it. Only
 * the parse refuses a malformed string, so normalising one proves nothing about it.
 */
#include "data/ConnString.h"

#include <QLocale>

#include "base/Error.h"
#include "base/Settings.h"
#include "base/Text.h"

namespace {

[[noreturn]] void Inutilizavel(const QString &problema, const QString &s) {
  // The two-argument arg() fills both places at once, so a "%2" inside problema stays as text.
  throw plat::Error(
      plat::ErrorKind::BadInput,
      QStringLiteral("string de conexão inutilizável (SERVIDOR/PORTA:BANCO): %1: '%2'").arg(problema, s).toStdString());
}

}  // namespace

TPartesConexao ParseStringConexao(const QString &s) {
  // An IPv6 address is written between brackets ("[::1]/3050:/db"): its colons are not
  // the one that opens the database.
  qsizetype desde = 0;
  if (s.startsWith(QLatin1Char('['))) {
    desde = s.indexOf(QLatin1Char(']'));
    if (desde < 0) Inutilizavel(QStringLiteral("falta ']' depois do endereço IPv6"), s);
  }
  const qsizetype c = s.indexOf(QLatin1Char(':'), desde);
  if (c < 0) Inutilizavel(QStringLiteral("falta ':' antes do banco"), s);
  TPartesConexao r;
  r.DataBase = s.mid(c + 1);
  // Only the test trims: blanks around a real database name stay in DataBase.
  if (plat::trimControl(r.DataBase).isEmpty()) Inutilizavel(QStringLiteral("falta o banco depois de ':'"), s);
  const qsizetype p = s.left(c).indexOf(QLatin1Char('/'));
  if (p < 0) {
    r.Server = s.left(c);
    r.Port = QString::fromLatin1(kPortaPadrao);
    return r;
  }
  r.Server = s.left(p);
  // For "srv/3051:C:\db", p is 3 and c is 8, so the four characters from 4 are taken: "3051".
  const QString porta = s.mid(p + 1, c - p - 1);
  // Five digits at most always fit an int, and the digit test refuses "+3050" or " 3050", which
  // toInt() would accept. A refused text becomes 0 and fails the range check below.
  bool digitos = !porta.isEmpty() && porta.size() <= 5;
  for (const QChar ch : porta) digitos = digitos && ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
  const int numero = digitos ? porta.toInt() : 0;
  if (numero < 1 || numero > 65535) {
    Inutilizavel(QStringLiteral("a porta '%1' não é um número de 1 a 65535").arg(porta), s);
  }
  r.Port = QString::number(numero);
  return r;
}

QString DescreveConexao(const TPartesConexao &p) {
  return QStringLiteral("servidor %1, porta %2, banco %3")
      .arg(p.Server.isEmpty() ? QStringLiteral("localhost") : p.Server, p.Port, p.DataBase);
}

QString NormalizaStringConexao(const QString &s, const QLocale &loc) {
  QString t = plat::trimControl(s);
  const qsizetype c = t.indexOf(QLatin1Char(':'));
  if (c >= 0) t = loc.toUpper(t.left(c)) + t.mid(c);
  // One pass, without rescanning the result: "///" leaves "//".
  t.replace(QStringLiteral("//"), QStringLiteral("/"));
  t.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  return t;
}

void PreencheParametros(plat::ConnectionParams &p, const TPartesConexao &partes, const QString &usuario,
                        const QString &senha) {
  p.set(QStringLiteral("SQLDialect"), QStringLiteral("3"));
  p.set(QStringLiteral("CharacterSet"), QStringLiteral("WIN1252"));
  p.set(QStringLiteral("User_Name"), usuario);
  p.set(QStringLiteral("Password"), senha);
  p.set(QStringLiteral("Protocol"), QStringLiteral("TCPIP"));
  p.set(QStringLiteral("DataBase"), partes.DataBase);
  p.set(QStringLiteral("Server"), partes.Server);
  p.set(QStringLiteral("Port"), partes.Port);
}

plat::ConnectionBounds LimitesDaConexao(const plat::Settings &settings) {
  // All four values are seconds, so a swapped pair would still compile; keep the order
  // ConnectionBounds expects.
  return {std::chrono::seconds(settings.connectTimeout()), std::chrono::seconds(settings.lockTimeout()),
          std::chrono::seconds(settings.readTimeout()), std::chrono::seconds(settings.serverReturnTimeout())};
}
