#include "support/TestDatabase.h"

#include <QFile>
#include <QRandomGenerator>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "data/ConnString.h"
#include "platform/Settings.h"

namespace testing_support {

namespace {

std::atomic<int> counter{0};

}  // namespace

QString configFile() { return qEnvironmentVariable("URE_CONFIG"); }

QString schemaText(const SchemaOptions &options) {
  QFile f(QStringLiteral(URE_FIXTURES_DIR "/schema.sql"));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("fixtures/schema.sql não pode ser lido");
  QString text = QString::fromUtf8(f.readAll());
  text.replace(QStringLiteral("@QTYMOV@"), options.movementQuantityType.isEmpty() ? options.quantityType
                                                                                  : options.movementQuantityType);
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
      const qsizetype j = script.indexOf(QLatin1Char('\''), i + 1);
      current += script.mid(i, j - i + 1);
      i = j;
    } else if (c == QLatin1Char('-') && i + 1 < n && script[i + 1] == QLatin1Char('-')) {
      i = script.indexOf(QLatin1Char('\n'), i);
      if (i < 0) break;
    } else if (c == QLatin1Char(';')) {
      if (!current.trimmed().isEmpty()) conn.execSQL(current.trimmed());
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.trimmed().isEmpty()) conn.execSQL(current.trimmed());
}

plat::ConnectionParams localParams(const QString &path) {
  const plat::Settings settings = plat::Settings::load();
  QString server = settings.dbServer();
  if (server.isEmpty()) server = QStringLiteral("127.0.0.1");
  plat::ConnectionParams p;
  p.set(QStringLiteral("DriverID"), QStringLiteral("FB"));
  PreencheParametros(p, TPartesConexao{server, QStringLiteral("3050"), path}, settings.required("URE_DB_USER"),
                     settings.required("URE_DB_PASSWORD"));
  return p;
}

TestDatabase::TestDatabase(SchemaOptions options) {
  QString dir = qEnvironmentVariable("URE_TEST_DB_DIR");
  if (dir.isEmpty()) dir = QStringLiteral("/var/lib/firebird/3.0/data");
  path_ = QStringLiteral("%1/ure_test_%2_%3_%4.fdb")
              .arg(dir)
              .arg(getpid())
              .arg(counter++)
              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
  params_ = localParams(path_);
  plat::Connection::createDatabase(params_);
  conn_ = std::make_unique<plat::Connection>(params_);
  conn_->open();
  runScript(*conn_, schemaText(options));
}

TestDatabase::~TestDatabase() {
  try {
    conn_->dropDatabase();
  } catch (const std::exception &) {
    // Another attachment still holds it; the file stays behind in the data folder.
  }
}

QString TestDatabase::connString() const {
  return params_.value(QStringLiteral("Server")) + QStringLiteral("/3050:") + path_;
}

void TestDatabase::exec(const QString &sql) { conn_->execSQL(sql); }

plat::Dataset TestDatabase::query(const QString &sql) { return conn_->query(sql); }

QVariant TestDatabase::scalar(const QString &sql) {
  plat::Dataset ds = conn_->query(sql);
  if (ds.isEmpty() || ds.fieldCount() == 0) return {};
  return ds.value(0);
}

}  // namespace testing_support
