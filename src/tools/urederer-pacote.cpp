// urederer-pacote: builds a job parameter package from JSON, and reads one back.
//
//   urederer-pacote JSON          prints the package: JSON ciphered with the package key,
//   urederer-pacote < file.json   in hexadecimal (the worker's one argument)
//   urederer-pacote --decode HEX  prints the deciphered text, UTF-8 encoded
//   urederer-pacote --help | --version
//
// A package is built only from what the worker can load: a JSON array of objects whose
// last object has the six keys the worker reads (letter case aside), with a connection
// string, EXERCICIO and UNIDADE the worker can use (ConferePacote). Anything else is
// refused with status 1, naming what is wrong or missing. --decode of something that
// does not decipher to JSON says so, with status 1. Usage errors and a missing package
// key (URE_PACKAGE_KEY) exit 2. The key itself is never printed.

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/CharacterType.h"
#include "cipher/ECripto.h"
#include "dataset/Dataset.h"
#include "base/Settings.h"
#include "runner/EntradaJob.h"
#include "runner/JsonToDataset.h"

namespace {

constexpr const char *kUso =
    "uso: urederer-pacote JSON | urederer-pacote < arquivo.json | urederer-pacote --decode HEX\n";

constexpr const char *kAjuda =
    "\n"
    "Monta o pacote de parâmetros do urederer: o JSON cifrado com a chave do pacote\n"
    "(URE_PACKAGE_KEY), em hexadecimal. O JSON é um array de objetos; o último precisa\n"
    "das chaves ACAO, USUARIO, LOGIN, STRINGCONEXAO (servidor/porta:banco), EXERCICIO e\n"
    "UNIDADE. Exemplo:\n"
    "  urederer-pacote '[{\"ACAO\":\"ESTOQUE\",\"USUARIO\":\"Maria\",\"LOGIN\":\"maria\",\n"
    "    \"STRINGCONEXAO\":\"127.0.0.1/3050:/var/lib/firebird/3.0/data/unidade.fdb\",\n"
    "    \"EXERCICIO\":2024,\"UNIDADE\":1}]'\n"
    "--decode HEX mostra o texto de um pacote; --version, a versão.\n"
    "Status: 0 feito; 1 JSON recusado ou pacote que não decifra em JSON; 2 uso errado ou\n"
    "chave do pacote ausente.\n";

int usage() {
  std::fputs(kUso, stderr);
  return 2;
}

// Why the worker could not use `json` as its package, or empty text when it can.
QString Recusa(const QString &json) {
  if (!EJson(json)) return QStringLiteral("o texto não é JSON válido");
  plat::Dataset ds;
  try {
    JsonToDataset(ds, json);
  } catch (const std::exception &) {
    return QStringLiteral(
        "o pacote deve ser um array de objetos JSON, as chaves do primeiro sem repetição e as dos "
        "demais presentes no primeiro");
  }
  QStringList faltam;
  for (const char *chave : {"ACAO", "USUARIO", "LOGIN", "STRINGCONEXAO", "EXERCICIO", "UNIDADE"}) {
    if (ds.findField(QString::fromLatin1(chave)) < 0) faltam << QString::fromLatin1(chave);
  }
  if (!faltam.isEmpty()) return QStringLiteral("faltam chaves: ") + faltam.join(QStringLiteral(", "));
  try {
    ConferePacote(ds);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  }
  return QString();
}

}  // namespace

int main(int argc, char **argv) {
  plat::useUtf8CharacterType();
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.size() == 1 && (args[0] == QStringLiteral("--help") || args[0] == QStringLiteral("-h"))) {
    std::fputs(kUso, stdout);
    std::fputs(kAjuda, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == QStringLiteral("--version")) {
    std::printf("urederer-pacote %s\n", URE_VERSION);
    return 0;
  }
  if (args.size() > 2 || (args.size() == 2 && args[0] != QStringLiteral("--decode")) ||
      (args.size() == 1 && args[0].startsWith(QStringLiteral("--")))) {
    return usage();
  }

  QString key;
  try {
    key = ChaveDoPacote(plat::Settings::load());
  } catch (const plat::SettingsError &e) {
    std::fprintf(stderr, "urederer-pacote: %s\n", e.what());
    return 2;
  }
  TEvCriptografa crip(nullptr, QString());
  crip.SetKey(key);

  if (args.size() == 2) {
    const QString texto = crip.CriptoHexToText(args[1]);
    if (!EJson(texto)) {
      std::fprintf(stderr,
                   "urederer-pacote: o pacote não decifra em JSON: a chave do pacote (URE_PACKAGE_KEY) é a "
                   "mesma de quem o cifrou, e o pacote está inteiro?\n");
      return 1;
    }
    std::fputs(texto.toUtf8().constData(), stdout);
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
  if (const QString recusa = Recusa(json); !recusa.isEmpty()) {
    std::fprintf(stderr, "urederer-pacote: JSON recusado: %s\n", recusa.toUtf8().constData());
    return 1;
  }
  for (QChar c : json) {
    if (c.unicode() > 0xFF) {
      std::fprintf(stderr, "urederer-pacote: o caractere U+%04X não cabe no pacote (só U+0000 a U+00FF)\n",
                   c.unicode());
      return 1;
    }
  }
  std::fputs(crip.TextToCriptoHex(json).toLatin1().constData(), stdout);
  std::fputs("\n", stdout);
  return 0;
}
