#pragma once
// The worker's settings: environment variables, over the INI file of one database's
// own settings named by URE_DB_CONFIG (the nightly check's database file, with that
// database's credentials), over the INI file named by URE_CONFIG. Keys are the variable names (URE_DB_USER,
// URE_DB_PASSWORD, URE_DB_SERVER, URE_DB_PATH, URE_PACKAGE_KEY, URE_AUX_KEY, URE_POOL_THREADS, URE_DB_CONNECT_TIMEOUT,
// URE_LOCK_TIMEOUT, URE_READ_TIMEOUT, URE_CHANGES_DIR), in the INI file's
// [General] section. There are no built-in secrets: a setting that a run needs and that
// is missing is a SettingsError naming the key, never its value.

#include <QString>
#include <QStringList>

#include "base/Error.h"

namespace plat {

class SettingsError : public Error {
 public:
  explicit SettingsError(const std::string &message) : Error(ErrorKind::BadInput, message) {}
};

class Settings {
 public:
  // Reads the environment and the INI files URE_DB_CONFIG and URE_CONFIG name. Throws
  // SettingsError when either names a file that cannot be read, or when a file gives a
  // setting the environment does not a value with a comma outside quotes (naming the
  // variable and the setting, never the value).
  static Settings load();

  // What load found unsafe but usable, one sentence each: an INI file readable by any
  // account while it holds a secret (URE_DB_PASSWORD, URE_PACKAGE_KEY, URE_AUX_KEY),
  // named by key, never by value. The run goes on; the caller says them.
  QStringList warnings() const { return warnings_; }

  // The INI file URE_CONFIG named, as named; empty when it named none.
  QString file() const { return iniFile_; }
  // The database's own INI file URE_DB_CONFIG named, as named; empty when it named none.
  QString dbFile() const { return dbFile_; }

  // The value of a key: the environment's, else the database file's, else URE_CONFIG's
  // file's; empty text when it is set nowhere. A key a file leaves empty (`KEY=`) is not
  // set there.
  QString value(const char *key) const;
  // The task pool's size when URE_POOL_THREADS is unset: 2, whatever the machine. The
  // job's time is the database server's, not this machine's: its statements compete for
  // the server's sorts, page cache and logins, and more of them at once only make each
  // slower (the README gives the figures measured).
  static int defaultPoolThreads();
  // The value of a key that the run cannot do without.
  QString required(const char *key) const;
  // The value of a key read as a whole number, or `fallback` when unset or malformed.
  int integer(const char *key, int fallback) const;
  // A whole number from `min` to `max`, or `fallback` when unset. Throws SettingsError,
  // naming the key and the range, for any other value.
  int bounded(const char *key, int fallback, int min, int max) const;

  // The numeric settings, checked: threads of the task pool (default 2, see
  // defaultPoolThreads), seconds a login may take, the whole of it (default
  // 15), seconds a statement may wait for a locked row (default 60; at most 32767, the
  // most Firebird takes in a transaction's lock timeout), seconds a call may
  // wait for the server's answer before the server is held silent (default 600: a
  // large unit's longest statement, the daily rows' comparison, takes minutes at ten
  // times the bench's data).
  int poolThreads() const { return bounded("URE_POOL_THREADS", defaultPoolThreads(), 1, 64); }
  int connectTimeout() const { return bounded("URE_DB_CONNECT_TIMEOUT", 15, 1, 3600); }
  int lockTimeout() const { return bounded("URE_LOCK_TIMEOUT", 60, 1, kMaxLockTimeout); }
  static constexpr int kMaxLockTimeout = 32767;
  int readTimeout() const { return bounded("URE_READ_TIMEOUT", 600, 1, 86400); }
  // Seconds a job waits for a server that went away (its process restarted, by its guard
  // or an operator) before it gives up; 0: it gives up at once (default 120: a guard's
  // restart takes under a second and a service's a few, while a job left waiting longer
  // than two minutes is better ended and said).
  int serverReturnTimeout() const { return bounded("URE_SERVER_RETURN_TIMEOUT", 120, 0, 3600); }

  QString dbUser() const { return value("URE_DB_USER"); }
  QString dbPassword() const { return value("URE_DB_PASSWORD"); }
  QString dbServer() const { return value("URE_DB_SERVER"); }
  QString dbPath() const { return value("URE_DB_PATH"); }
  QString packageKey() const { return value("URE_PACKAGE_KEY"); }
  QString auxKey() const { return value("URE_AUX_KEY"); }
  // The folder where each recalculation writes the CSV file of what it changed; empty:
  // no file.
  QString changesDir() const { return value("URE_CHANGES_DIR"); }

 private:
  QString dbFile_;
  QString iniFile_;
  QStringList warnings_;
};

}  // namespace plat
