#include "support/TestDatabase.h"

#include <chrono>
#include <clocale>
#include <thread>

#include <QFile>
#include <QRandomGenerator>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "base/CharacterType.h"
#include "base/Settings.h"

namespace testing_support {

namespace {

std::atomic<int> counter{0};

}  // namespace

QString configFile() { return qEnvironmentVariable("URE_CONFIG"); }

namespace {

// As the programs do at start: accented database paths whatever the test's locale (the
// locale is set here, since a test may run without an application object).
const bool utf8 = [] {
  plat::useUtf8CharacterType();
  std::setlocale(LC_CTYPE, "");
  return true;
}();

}  // namespace

TestDatabase::TestDatabase(SchemaOptions options, const QString &marca) {
  const QString dir = trial::dataFolder();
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

QString TestDatabase::described(bool withVersion) const {
  QString line = QStringLiteral("servidor %1, porta %2, banco %3")
                     .arg(params_.value(QStringLiteral("Server")), params_.value(QStringLiteral("Port")), path_);
  if (withVersion) line += QStringLiteral(", ") + conn_->serverVersion().name();
  return line;
}

QString TestDatabase::server() const {
  return params_.value(QStringLiteral("Server")) + QLatin1Char('/') + params_.value(QStringLiteral("Port"));
}

QString TestDatabase::connString() const {
  return params_.value(QStringLiteral("Server")) + QLatin1Char('/') + params_.value(QStringLiteral("Port")) +
         QLatin1Char(':') + path_;
}

void TestDatabase::exec(const QString &sql) { conn_->execSQL(sql); }

plat::Dataset TestDatabase::query(const QString &sql) { return conn_->query(sql); }

QVariant TestDatabase::scalar(const QString &sql) {
  plat::Dataset ds = conn_->query(sql);
  if (ds.isEmpty() || ds.fieldCount() == 0) return {};
  return ds.value(0);
}

}  // namespace testing_support
