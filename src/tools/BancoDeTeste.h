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

// The folder where the local server keeps its databases.
QString dataFolder();

// The schema text with its placeholders filled. Throws std::runtime_error when the
// schema file cannot be read.
QString schemaText(const SchemaOptions &options);

// Runs a script of statements separated by ";" (outside literals and "--" comments).
void runScript(plat::Connection &conn, const QString &script);

// Parameters of a connection to `path` on the local server (URE_DB_SERVER, else
// 127.0.0.1, port 3050), with the credentials of the settings. Throws
// plat::SettingsError when they are missing.
plat::ConnectionParams localParams(const QString &path);

}  // namespace trial
