// urederer-pacote: builds a job parameter package from JSON, and reads one back.
//
//   urederer-pacote JSON          prints the package: JSON ciphered with the package key,
//   urederer-pacote < file.json   in hexadecimal (the worker's one argument)
//   urederer-pacote --decode HEX  prints the deciphered text, UTF-8 encoded
//
// The key is the URE_PACKAGE_KEY setting; without it the tool says so and exits 2. The
// key itself is never printed.

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "cipher/ECripto.h"
#include "platform/Settings.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "uso: urederer-pacote JSON | urederer-pacote < arquivo.json | "
               "urederer-pacote --decode HEX\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() > 2 || (args.size() == 2 && args[0] != QStringLiteral("--decode")) ||
      (args.size() == 1 && args[0] == QStringLiteral("--decode"))) {
    return usage();
  }

  QString key;
  try {
    key = plat::Settings::load().packageKey();
  } catch (const plat::SettingsError &e) {
    std::fprintf(stderr, "urederer-pacote: %s\n", e.what());
    return 2;
  }
  if (key.isEmpty()) {
    std::fprintf(stderr,
                 "urederer-pacote: a chave do pacote não está configurada (URE_PACKAGE_KEY, na variável "
                 "de ambiente ou no arquivo indicado por URE_CONFIG)\n");
    return 2;
  }
  TEvCriptografa crip(nullptr, QString());
  crip.SetKey(key);

  if (args.size() == 2) {
    std::fputs(crip.CriptoHexToText(args[1]).toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
  }

  QString json;
  if (args.size() == 1) {
    json = args[0];
  } else {
    const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    json = QString::fromUtf8(in.data(), static_cast<qsizetype>(in.size())).trimmed();
  }
  for (QChar c : json) {
    if (c.unicode() > 0xFF) {
      std::fprintf(stderr,
                   "urederer-pacote: o caractere U+%04X não cabe no pacote (só U+0000 a U+00FF)\n",
                   c.unicode());
      return 1;
    }
  }
  std::fputs(crip.TextToCriptoHex(json).toLatin1().constData(), stdout);
  std::fputs("\n", stdout);
  return 0;
}
