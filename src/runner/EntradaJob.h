#pragma once
// The job's input, read once: the settings a run uses and the parameter package, each
// into a typed value that the job and its threads take by value. Nothing here is read
// again from text afterwards.

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

#include "db/ConnectionParams.h"

namespace plat {
class Dataset;
class Settings;
}  // namespace plat

// The settings of one run, checked. Throws plat::SettingsError for a value out of its
// range, or a changes folder that the job cannot write into.
struct TConfiguracaoJob {
  plat::ConnectionBounds limites;  // every connection's (LimitesDaConexao)
  QString pastaMudancas;           // URE_CHANGES_DIR; empty: no changes file
  QString usuarioBanco;            // URE_DB_USER (may be empty until a connection is built)
  QString senhaBanco;              // URE_DB_PASSWORD (never printed)

  static TConfiguracaoJob Le(const plat::Settings &settings);
  // The parameters of a connection to "server/port:database" with the run's
  // credentials and bounds. Throws plat::SettingsError when the user or the password
  // is not configured.
  plat::ConnectionParams Conexao(const QString &stringConexao) const;
};

// A repair asked on the command line ("--db SERVER/PORT:DATABASE --unit N"): the stock
// recalculation of one unit without a package, under the account's name.
struct TReparo {
  QString banco;  // the connection string as given
  std::int32_t unidade = 0;
  QString login;  // the account's name: LOGIN and USUARIO
};

// What a run is asked to do: the launching system's ciphered package (its argument as
// given), or a repair.
using TPedido = std::variant<QString, TReparo>;

// The package, typed. The fields are filled in the order they are read, so that when a
// later one is unusable the earlier ones still say where the error row goes.
struct TEntradaJob {
  QString acao;                                   // ACAO as sent
  QString marcador;                               // the row's indicator: ACAO trimmed, upper case
  QString usuario;                                // USUARIO, or LOGIN when USUARIO is blank
  std::optional<QString> login;                   // LOGIN; absent: no row can be written
  std::optional<plat::ConnectionParams> conexao;  // the package's database (STRINGCONEXAO)
  std::int32_t ano = 0;                           // EXERCICIO
  std::int32_t unidade = 0;                       // UNIDADE

  bool vazia = true;  // the package had no record: nothing to run, nothing to record

  // Fills `entrada` from the package's current record. Throws RunnerError (or the
  // settings' error) at the first field that cannot be used; what was read before it
  // stays in `entrada`.
  static void Le(const plat::Dataset &pacote, const TConfiguracaoJob &config, TEntradaJob &entrada);
  // The same for a repair: action ESTOQUE, this year, the account as LOGIN and USUARIO.
  // Throws as Le does for the connection string.
  static void DeReparo(const TReparo &reparo, const TConfiguracaoJob &config, TEntradaJob &entrada);
};

// Whether a command-line value looks like an option ("--x", or "-" and a letter): such a
// value is refused where an option's value is expected, so that "--unit --help" is not
// read as a unit, nor a help request in a database file as help. "-1" is a number.
bool PareceOpcao(const QString &valor);

// The package key, URE_PACKAGE_KEY: the one check of it. Throws plat::SettingsError when
// it is not configured.
QString ChaveDoPacote(const plat::Settings &settings);
// The package's text: `argumento` deciphered with the package key (ChaveDoPacote).
QString DecifraPacote(const QString &argumento, const plat::Settings &settings);

// What the worker refuses in the package's current record whatever the settings: a
// STRINGCONEXAO that does not parse (ConnString.h), an EXERCICIO or UNIDADE that is
// missing or not a whole number of 32 bits (null included). Throws plat::Error(BadInput) naming
// the field. The package tool refuses the same.
void ConferePacote(const plat::Dataset &pacote);
