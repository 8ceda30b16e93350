#pragma once
// The worker's settings: environment variables, which override an INI file named by
// URE_CONFIG. Keys are the variable names (URE_DB_USER, URE_DB_PASSWORD, URE_DB_SERVER,
// URE_DB_PATH, URE_PACKAGE_KEY, URE_AUX_KEY, URE_POOL_THREADS), in the INI file's
// [General] section. There are no built-in secrets: a setting that a run needs and that
// is missing is a SettingsError naming the key, never its value.

#include <QString>
#include <stdexcept>

namespace plat {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Settings {
 public:
  // Reads the environment and, when URE_CONFIG names one, the INI file. Throws
  // SettingsError when URE_CONFIG names a file that cannot be read.
  static Settings load();

  // The value of a key, or empty text when it is set nowhere.
  QString value(const char *key) const;
  // The value of a key that the run cannot do without.
  QString required(const char *key) const;
  // The value of a key read as a whole number, or `fallback` when unset or malformed.
  int integer(const char *key, int fallback) const;

  QString dbUser() const { return value("URE_DB_USER"); }
  QString dbPassword() const { return value("URE_DB_PASSWORD"); }
  QString dbServer() const { return value("URE_DB_SERVER"); }
  QString dbPath() const { return value("URE_DB_PATH"); }
  QString packageKey() const { return value("URE_PACKAGE_KEY"); }
  QString auxKey() const { return value("URE_AUX_KEY"); }

 private:
  QString iniFile_;
};

}  // namespace plat
