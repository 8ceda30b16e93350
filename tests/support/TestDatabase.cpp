#include "support/TestDatabase.h"

#include <chrono>
#include <thread>

#include <QFile>
#include <QRandomGenerator>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "base/Settings.h"

namespace testing_support {

namespace {

std::atomic<int> counter{0};

}  // namespace

QString configFile() { return qEnvironmentVariable("URE_CONFIG"); }

namespace {

// As the programs do at start: accented database paths whatever the test's locale.
const bool utf8 = [] {
  plat::fileNamesInUtf8();
  return true;
}();

}  // namespace

TestDatabase::TestDatabase(SchemaOptions options, const QString &marca) {
  QString dir = qEnvironmentVariable("URE_TEST_DB_DIR");
  if (dir.isEmpty()) dir = trial::dataFolder();
  path_ = QStringLiteral("%1/ure_test_%2%3_%4_%5.fdb")
              .arg(dir, marca)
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
  // A process the test killed, or a connection a relay held, may keep its attachment a
  // moment after the test ends: the drop is tried again for a while.
  for (int tentativa = 0; tentativa < 50; ++tentativa) {
    try {
      conn_->dropDatabase();
      return;
    } catch (const std::exception &) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // Another attachment still holds it; the file stays behind in the data folder.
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
