/*
 * Turns the settings into the address and parameters of a local server, and the schema file into
 * statements run on a caller's connection. schemaText fills the placeholders and runScript splits
 * the result; dataFolder and localParams both rest on localServer.
 */
#include "tools/BancoDeTeste.h"

#include <QFile>
#include <stdexcept>

#include "base/Settings.h"
#include "data/ConnString.h"
#include "db/Connection.h"

namespace trial {

LocalServer localServer() {
  const plat::Settings settings = plat::Settings::load();
  LocalServer s{settings.dbServer(), settings.value("URE_TEST_DB_PORT"), settings.value("URE_TEST_DB_DIR")};
  if (s.host.isEmpty()) s.host = QStringLiteral("127.0.0.1");
  if (s.port.isEmpty()) s.port = QStringLiteral("3050");
  if (s.folder.isEmpty()) s.folder = QStringLiteral(URE_DATA_DIR);
  return s;
}

QString dataFolder() { return localServer().folder; }

QString schemaText(const SchemaOptions &options) {
  QFile f(QStringLiteral(URE_SCHEMA_FILE));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("o esquema " URE_SCHEMA_FILE " não pode ser lido");
  QString text = QString::fromUtf8(f.readAll());
  // Either order of replacement works: the closing "@" keeps "@QTY@" from matching inside
  // "@QTYMOV@".
  text.replace(QStringLiteral("@QTYMOV@"),
               options.movementQuantityType.isEmpty() ? options.quantityType : options.movementQuantityType);
  text.replace(QStringLiteral("@QTY@"), options.quantityType);
  text.replace(QStringLiteral("@HORA@"), options.monitorTimeType);
  return text;
}

void runScript(plat::Connection &conn, const QString &script) {
  QString current;
  const qsizetype n = script.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = script[i];
    if (c == QLatin1Char('\'')) {
      // A literal is copied whole, so 'a;b' does not end the statement. A doubled quote, as in
      // 'a''b', passes as two adjacent literals and comes out unchanged.
      const qsizetype j = script.indexOf(QLatin1Char('\''), i + 1);
      current += script.mid(i, j - i + 1);
      i = j;
    } else if (c == QLatin1Char('-') && i + 1 < n && script[i + 1] == QLatin1Char('-')) {
      i = script.indexOf(QLatin1Char('\n'), i);
      // No newline left: the comment runs to the script's end, and the text gathered before it
      // still runs below.
      if (i < 0) break;
    } else if (c == QLatin1Char(';')) {
      if (!current.trimmed().isEmpty()) conn.execSQL(current.trimmed());
      current.clear();
    } else {
      current += c;
    }
  }
  // The last statement may come without its ";".
  if (!current.trimmed().isEmpty()) conn.execSQL(current.trimmed());
}

plat::ConnectionParams localParams(const QString &path) {
  // Loaded here for the credentials; localServer loads the settings again for host and port.
  const plat::Settings settings = plat::Settings::load();
  const LocalServer server = localServer();
  plat::ConnectionParams p;
  p.set(QStringLiteral("DriverID"), QStringLiteral("FB"));
  PreencheParametros(p, TPartesConexao{server.host, server.port, path}, settings.required("URE_DB_USER"),
                     settings.required("URE_DB_PASSWORD"));
  return p;
}

}  // namespace trial
