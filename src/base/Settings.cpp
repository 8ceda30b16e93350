#include "base/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <sys/stat.h>

namespace plat {

namespace {

// One settings file, checked as load promises: readable, no unquoted comma in a value the
// environment does not override, and a secret in it said when any account can read it.
// `variavel` is the variable that named it, for the messages.
QString Confere(const QString &ini, const char *variavel, QStringList &avisos) {
  QFileInfo info(ini);
  if (!info.isFile() || !info.isReadable()) {
    throw SettingsError(std::string("o arquivo de configuração indicado por ") + variavel +
                        " não pode ser lido: " + ini.toStdString());
  }
  // An unquoted comma makes the INI reader split a value into a list, which reads as
  // empty text: a password or a folder the file does set would be lost in silence.
  const QSettings arquivo(ini, QSettings::IniFormat);
  for (const QString &chave : arquivo.allKeys()) {
    if (!chave.startsWith(QStringLiteral("URE_")) || qEnvironmentVariableIsSet(chave.toLatin1().constData())) continue;
    if (arquivo.value(chave).typeId() == QMetaType::QStringList) {
      throw SettingsError("configuração inválida: " + chave.toStdString() +
                          " tem uma vírgula fora de aspas no arquivo indicado por " + variavel +
                          "; escreva o valor entre aspas duplas");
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
      avisos << QStringLiteral(
                    "aviso: o arquivo indicado por %1 (%2) pode ser lido por qualquer conta e guarda "
                    "%3; deixe-o legível só por quem roda o urederer (chmod 0640, dono root e grupo urederer)")
                    .arg(QString::fromLatin1(variavel), ini, segredos.join(QStringLiteral(", ")));
    }
  }
  return ini;
}

}  // namespace

Settings Settings::load() {
  Settings s;
  const QString banco = qEnvironmentVariable("URE_DB_CONFIG");
  if (!banco.isEmpty()) s.dbFile_ = Confere(banco, "URE_DB_CONFIG", s.warnings_);
  const QString ini = qEnvironmentVariable("URE_CONFIG");
  if (!ini.isEmpty()) s.iniFile_ = Confere(ini, "URE_CONFIG", s.warnings_);
  return s;
}

QString Settings::value(const char *key) const {
  if (qEnvironmentVariableIsSet(key)) return qEnvironmentVariable(key);
  for (const QString *arquivo : {&dbFile_, &iniFile_}) {
    if (arquivo->isEmpty()) continue;
    const QSettings ini(*arquivo, QSettings::IniFormat);
    const QString v = ini.value(QString::fromLatin1(key)).toString();
    if (!v.isEmpty()) return v;
  }
  return {};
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
  // Text such as "12x" or a number too large for int silently gives the fallback, where bounded
  // would throw.
  return ok ? v : fallback;
}

int Settings::bounded(const char *key, int fallback, int min, int max) const {
  const QString text = value(key).trimmed();
  // The fallback is returned without a range check, so the caller has to pass one that makes
  // sense.
  if (text.isEmpty()) return fallback;
  bool ok = false;
  const int v = text.toInt(&ok);
  // For URE_POOL_THREADS, with its range of 1 to 64, "0", "65" and "abc" all throw. The message
  // quotes up to 20 characters of the text, so this is for numeric settings, not for secrets.
  if (!ok || v < min || v > max) {
    throw SettingsError(std::string("configuração inválida: ") + key + " deve ser um número inteiro de " +
                        std::to_string(min) + " a " + std::to_string(max) + " (lido: '" + text.left(20).toStdString() +
                        "')");
  }
  return v;
}

}  // namespace plat
