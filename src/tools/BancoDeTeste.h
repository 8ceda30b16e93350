#pragma once
// Trial databases on the local server, for the demo, the bench, the tests and an
// operator's trial: the launching system's tables (scripts/schema.sql) and the
// parameters of a connection to a database of the local server.
//
// The schema's placeholders: @QTY@ the stock quantity and value columns, @QTYMOV@ those
// of the movement lines, @HORA@ the monitor's time columns.

#include <QString>

#include "db/ConnectionParams.h"

namespace plat {
class Connection;
}

namespace trial {

struct SchemaOptions {
  QString quantityType = QStringLiteral("NUMERIC(15,4)");
  QString monitorTimeType = QStringLiteral("TIME");
  QString movementQuantityType;  // ITENS' quantities and values; empty: quantityType
};

// The local server the trial databases live on, from the settings (environment or the
// INI file): URE_DB_SERVER (else 127.0.0.1), URE_TEST_DB_PORT (else 3050) and the folder
// where it keeps its databases, URE_TEST_DB_DIR (else the Firebird 3.0 server's data
// folder). scripts/local-settings writes them for each local server.
struct LocalServer {
  QString host, port, folder;
  // "host/port:path", as a package's STRINGCONEXAO says it.
  QString target(const QString &path) const { return host + QLatin1Char('/') + port + QLatin1Char(':') + path; }
};
LocalServer localServer();

// The folder where the local server keeps its databases.
QString dataFolder();

// The schema text with its placeholders filled. Throws std::runtime_error when the
// schema file cannot be read.
QString schemaText(const SchemaOptions &options);

// Runs a script of statements separated by ";" (outside literals and "--" comments).
void runScript(plat::Connection &conn, const QString &script);

// Parameters of a connection to `path` on the local server, with the credentials of
// the settings. Throws plat::SettingsError when they are missing.
plat::ConnectionParams localParams(const QString &path);

}  // namespace trial
