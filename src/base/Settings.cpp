#include "base/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <thread>

namespace plat {

Settings Settings::load() {
  Settings s;
  const QString ini = qEnvironmentVariable("URE_CONFIG");
  if (!ini.isEmpty()) {
    QFileInfo info(ini);
    if (!info.isFile() || !info.isReadable()) {
      throw SettingsError("o arquivo de configuração indicado por URE_CONFIG não pode ser lido: " + ini.toStdString());
    }
    s.iniFile_ = ini;
    // An unquoted comma makes the INI reader split a value into a list, which reads as
    // empty text: a password or a folder the file does set would be lost in silence.
    const QSettings arquivo(ini, QSettings::IniFormat);
    for (const QString &chave : arquivo.allKeys()) {
      if (!chave.startsWith(QStringLiteral("URE_")) || qEnvironmentVariableIsSet(chave.toLatin1().constData()))
        continue;
      if (arquivo.value(chave).typeId() == QMetaType::QStringList) {
        throw SettingsError("configuração inválida: " + chave.toStdString() +
                            " tem uma vírgula fora de aspas no arquivo indicado por URE_CONFIG; escreva o valor "
                            "entre aspas duplas");
      }
    }
  }
  return s;
}

QString Settings::value(const char *key) const {
  if (qEnvironmentVariableIsSet(key)) return qEnvironmentVariable(key);
  if (iniFile_.isEmpty()) return {};
  QSettings ini(iniFile_, QSettings::IniFormat);
  return ini.value(QString::fromLatin1(key)).toString();
}

QString Settings::required(const char *key) const {
  QString v = value(key);
  if (v.isEmpty()) {
    throw SettingsError(std::string("configuração ausente: ") + key +
                        " (variável de ambiente ou arquivo indicado por URE_CONFIG)");
  }
  return v;
}

int Settings::defaultPoolThreads() {
  const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
  return cores == 0 ? 2 : static_cast<int>(std::min(cores, 64u));
}

int Settings::integer(const char *key, int fallback) const {
  bool ok = false;
  const int v = value(key).trimmed().toInt(&ok);
  return ok ? v : fallback;
}

int Settings::bounded(const char *key, int fallback, int min, int max) const {
  const QString text = value(key).trimmed();
  if (text.isEmpty()) return fallback;
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < min || v > max) {
    throw SettingsError(std::string("configuração inválida: ") + key + " deve ser um número inteiro de " +
                        std::to_string(min) + " a " + std::to_string(max) + " (lido: '" + text.left(20).toStdString() +
                        "')");
  }
  return v;
}

}  // namespace plat
