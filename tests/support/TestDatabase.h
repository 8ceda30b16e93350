#pragma once
// A throwaway database on the local server, built from the tests' schema of the
// launching system's tables, and dropped when the object goes.
//
// Credentials and server come from the settings (scripts/test points URE_CONFIG at a
// file with the local SYSDBA credentials, and names the local server's port and data
// folder: trial::localServer).

#include <QString>
#include <memory>

#include "db/Connection.h"
#include "tools/BancoDeTeste.h"

namespace testing_support {

using trial::localParams;
using trial::runScript;
using trial::SchemaOptions;
using trial::schemaText;

class TestDatabase {
 public:
  // `marca`, when given, goes into the file's name (an accented one, say).
  explicit TestDatabase(SchemaOptions options = {}, const QString &marca = {});
  ~TestDatabase();
  TestDatabase(const TestDatabase &) = delete;
  TestDatabase &operator=(const TestDatabase &) = delete;

  // Parameters of a connection to this database (as the main connection has them).
  const plat::ConnectionParams &params() const { return params_; }
  // "127.0.0.1/3050:/path/to/file.fdb" (the local server's port)
  QString connString() const;
  const QString &path() const { return path_; }
  // "servidor 127.0.0.1, porta 3050, banco PATH, Firebird 3.0.11": the database as a
  // job's or a check's summary names it once it has logged in (without the server's
  // version: as it names a database it could not log in to).
  QString described(bool withVersion = true) const;
  // "127.0.0.1/3050": the server as the watchdog names it.
  QString server() const;

  // Statements and queries on a connection of the test's own, each committed at once.
  void exec(const QString &sql);
  plat::Dataset query(const QString &sql);
  // A single value of the first row (null when there is no row).
  QVariant scalar(const QString &sql);

 private:
  plat::ConnectionParams params_;
  QString path_;
  std::unique_ptr<plat::Connection> conn_;
};

// Settings for a process under test: URE_CONFIG as the tests got it.
QString configFile();

}  // namespace testing_support
