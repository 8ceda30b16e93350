/*
 * Turns a run's raw inputs into typed values: the settings into TConfiguracaoJob, and a package
 * record or a repair into TEntradaJob. The configuration has to be read first, because both ways
 * of filling the job's input call its Conexao to join the database address with the credentials
 * and bounds. Unusable input leaves as an exception, and the output argument keeps what was
 * assigned before the throw. ConferePacote repeats the checks on a package that need no settings.
 */
#include "runner/EntradaJob.h"

#include <QDate>
#include <QFileInfo>
#include <QLocale>
#include <limits>

#include "base/Settings.h"
#include "base/Text.h"
#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "dataset/Dataset.h"
#include "runner/RunnerError.h"

TConfiguracaoJob TConfiguracaoJob::Le(const plat::Settings &settings) {
  TConfiguracaoJob c;
  settings.poolThreads();  // checked here: out of its range, the job does not start (the pool reads it)
  c.limites = LimitesDaConexao(settings);
  c.pastaMudancas = settings.changesDir();
  if (!c.pastaMudancas.isEmpty()) {
    const QFileInfo info(c.pastaMudancas);
    if (!info.isDir() || !info.isWritable()) {
      throw plat::SettingsError(QStringLiteral("URE_CHANGES_DIR não é uma pasta em que o trabalho possa escrever: %1")
                                    .arg(c.pastaMudancas)
                                    .toStdString());
    }
  }
  c.usuarioBanco = settings.dbUser();
  c.senhaBanco = settings.dbPassword();
  return c;
}

plat::ConnectionParams TConfiguracaoJob::Conexao(const QString &stringConexao) const {
  auto exige = [](const QString &valor, const char *chave) {
    if (valor.isEmpty()) {
      throw plat::SettingsError(std::string("configuração ausente: ") + chave +
                                " (variável de ambiente ou arquivo indicado por URE_CONFIG)");
    }
    return valor;
  };
  plat::ConnectionParams p;
  p.set(QStringLiteral("DriverID"), QStringLiteral("FB"));
  // When user and password are both missing, either may be the one named: C++ leaves the order in
  // which the two arguments are evaluated open.
  PreencheParametros(p, ParseStringConexao(stringConexao), exige(usuarioBanco, "URE_DB_USER"),
                     exige(senhaBanco, "URE_DB_PASSWORD"));
  p.setBounds(limites);
  return p;
}

namespace {

std::int32_t Inteiro32(const plat::Dataset &pacote, const QString &campo) {
  // Read as 64 bits so that the range is tested before narrowing: 2147483648 is one above the
  // maximum and throws, where the cast alone would let a different number through.
  const std::int64_t v = pacote.asInteger(campo);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw RunnerError(
        QStringLiteral("%1 fora do intervalo de um inteiro de 32 bits: %2").arg(campo).arg(v).toStdString());
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

void TEntradaJob::Le(const plat::Dataset &pacote, const TConfiguracaoJob &config, TEntradaJob &e) {
  // Cleared first, so that nothing of an earlier request survives a throw further down. An empty
  // package returns with `vazia` still true.
  e = TEntradaJob{};
  if (pacote.isEmpty()) return;
  e.vazia = false;
  const QString login = QStringLiteral("LOGIN");
  // LOGIN is taken before the fields that can throw, and its absence is let pass until the last
  // line, so the error reported first is that of an earlier field.
  if (pacote.findField(login) >= 0) e.login = pacote.asText(login);
  e.conexao = config.Conexao(NormalizaStringConexao(pacote.asText(QStringLiteral("STRINGCONEXAO")), QLocale()));
  e.acao = pacote.asText(QStringLiteral("ACAO"));
  // "estoque" becomes "ESTOQUE", the spelling TJobRunner compares with, while `acao` keeps the
  // text as sent.
  e.marcador = plat::trimControl(QLocale().toUpper(e.acao));
  const QString usuario = pacote.asText(QStringLiteral("USUARIO"));
  e.usuario = plat::trimControl(usuario).isEmpty() ? e.login.value_or(QString()) : usuario;
  e.ano = Inteiro32(pacote, QStringLiteral("EXERCICIO"));
  e.unidade = Inteiro32(pacote, QStringLiteral("UNIDADE"));
  if (!e.login) pacote.asText(login);  // says which field is missing
}

void TEntradaJob::DeReparo(const TReparo &r, const TConfiguracaoJob &config, TEntradaJob &e) {
  e = TEntradaJob{};
  e.vazia = false;
  e.login = r.login;
  e.conexao = config.Conexao(NormalizaStringConexao(r.banco, QLocale()));
  e.acao = QStringLiteral("ESTOQUE");
  e.marcador = e.acao;
  e.usuario = r.login;
  // The year follows the machine's local date: a repair started on 1 January works on the new
  // year.
  e.ano = QDate::currentDate().year();
  e.unidade = r.unidade;
}

bool PareceOpcao(const QString &valor) {
  return valor.startsWith(QStringLiteral("--")) ||
         (valor.size() >= 2 && valor[0] == QLatin1Char('-') && valor[1].isLetter());
}

QString ChaveDoPacote(const plat::Settings &settings) {
  const QString chave = settings.packageKey();
  if (chave.isEmpty()) {
    throw plat::SettingsError(
        "configuração ausente: URE_PACKAGE_KEY (a chave do pacote; variável de ambiente ou arquivo indicado por "
        "URE_CONFIG)");
  }
  return chave;
}

QString DecifraPacote(const QString &argumento, const plat::Settings &settings) {
  TEvCriptografa crip(nullptr);
  crip.SetKey(ChaveDoPacote(settings));
  return crip.CriptoHexToText(argumento);
}

void ConferePacote(const plat::Dataset &pacote) {
  // The parsed values are dropped: the calls are made for what they throw, through the same
  // helpers as the real reading.
  ParseStringConexao(NormalizaStringConexao(pacote.asText(QStringLiteral("STRINGCONEXAO")), QLocale()));
  Inteiro32(pacote, QStringLiteral("EXERCICIO"));
  Inteiro32(pacote, QStringLiteral("UNIDADE"));
}
