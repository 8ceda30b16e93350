#include "base/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <sys/stat.h>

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
    // A secret in a file any account reads is a secret in the clear, whether or not the
    // environment overrides it for this run.
    struct stat modo {};
    if (::stat(QFile::encodeName(ini).constData(), &modo) == 0 && (modo.st_mode & S_IROTH) != 0) {
      QStringList segredos;
      for (const char *chave : {"URE_DB_PASSWORD", "URE_PACKAGE_KEY", "URE_AUX_KEY"}) {
        if (!arquivo.value(QString::fromLatin1(chave)).toString().isEmpty()) segredos << QString::fromLatin1(chave);
      }
      if (!segredos.isEmpty()) {
        s.warnings_ << QStringLiteral(
                           "aviso: o arquivo indicado por URE_CONFIG (%1) pode ser lido por qualquer conta e guarda "
                           "%2; deixe-o legível só por quem roda o urederer (chmod 0640, dono root e grupo urederer)")
                           .arg(ini, segredos.join(QStringLiteral(", ")));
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

int Settings::defaultPoolThreads() { return 2; }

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
