#include "data/ConnString.h"

#include <QLocale>

#include "db/ConnectionParams.h"
#include "base/Text.h"

TPartesConexao ParseStringConexao(const QString &s) {
  const qsizetype c = s.indexOf(QLatin1Char(':')) + 1;  // 1-based, 0 when absent
  const qsizetype p = s.indexOf(QLatin1Char('/')) + 1;
  TPartesConexao r;
  if (c > 1 && (p == 0 || p > c)) {
    // "server:database": no port before the colon, so the default one. (Without this,
    // the first "/" of a Unix path would split a server and a port out of the path.)
    r.Server = s.left(c - 1);
    r.Port = QString::fromLatin1(kPortaPadrao);
    r.DataBase = s.mid(c);
    return r;
  }
  r.DataBase = c == 0 ? s : s.mid(c);
  r.Server = (c == 0 || p == 0) ? QString() : s.left(std::min(c, p) - 1);
  r.Port = p == 0 ? s.left(4) : s.mid(p, 4);
  return r;
}

QString NormalizaStringConexao(const QString &s, const QLocale &loc) {
  QString t = plat::trimControl(s);
  const qsizetype c = t.indexOf(QLatin1Char(':'));
  if (c >= 0) t = loc.toUpper(t.left(c)) + t.mid(c);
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

void PreencheParametrosPadrao(plat::ConnectionParams &p, const QString &servidor, const QString &banco,
                              const QString &usuario, const QString &senha) {
  p.set(QStringLiteral("User_Name"), usuario);
  p.set(QStringLiteral("Password"), senha);
  p.set(QStringLiteral("Protocol"), QStringLiteral("TCPIP"));
  p.set(QStringLiteral("Server"), servidor.isEmpty() ? QStringLiteral("localhost") : servidor);
  p.set(QStringLiteral("Port"), QString::fromLatin1(kPortaPadrao));
  p.set(QStringLiteral("Database"), banco);
  p.set(QStringLiteral("DriverID"), QStringLiteral("FB"));
}
