// What the job does with an error, by where it met it: the one classifier, on errors
// made in memory (no server). The codes are Firebird's own.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "db/DbError.h"
#include "stock/control/Conduta.h"

namespace {

constexpr long kRede = 335544721L;   // isc_network_error: the attachment lost
constexpr long kLogin = 335544472L;  // isc_login: refused, and trying again will not mend it
constexpr long kChave = 335544665L;  // isc_unique_key_violation

struct Caso {
  const char *nome;
  std::function<void()> lanca;
  TLugar lugar;
  TConduta conduta;
};

void perdida() { throw plat::DbError("rede", kRede, {}, plat::ErrorKind::Connection); }
void recusada() { throw plat::DbError("login", kLogin, {}, plat::ErrorKind::Connection); }
void retida() { throw plat::DbError("lock", 335544345L, {}, plat::ErrorKind::LockTimeout); }
void chave() { throw plat::DbError("chave", kChave, {}, plat::ErrorKind::Refused); }
void outra() { throw plat::DbError("gatilho", 335544517L, {}, plat::ErrorKind::Refused); }
void parada() { throw plat::DbError("cancel", 335544794L, {}, plat::ErrorKind::Cancelled); }
void doPrograma() { throw plat::Error(plat::ErrorKind::BadInput, "estouro"); }
void estranha() { throw std::runtime_error("?"); }

class Conduct : public ::testing::TestWithParam<Caso> {};

TEST_P(Conduct, FollowsFromTheErrorAndThePlace) {
  const Caso &c = GetParam();
  try {
    c.lanca();
    FAIL();
  } catch (const std::exception &e) {
    EXPECT_EQ(static_cast<int>(Classifica(e, c.lugar)), static_cast<int>(c.conduta));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Conduct,
                         ::testing::Values(
                             // A stop is a stop wherever it is met.
                             Caso{"StopWhileReading", parada, TLugar::Leitura, TConduta::Para},
                             Caso{"StopWhileWriting", parada, TLugar::Escrita, TConduta::Para},
                             Caso{"StopAtTheMonitor", parada, TLugar::Monitor, TConduta::Para},
                             // A lost attachment takes the run with it in the apply; at the monitor the row
                             // is tried again, unless the login was refused.
                             Caso{"LostWhileWriting", perdida, TLugar::Escrita, TConduta::PerdeConexao},
                             Caso{"LostAtTheCommit", perdida, TLugar::Confirmacao, TConduta::PerdeConexao},
                             Caso{"LostInTheRedo", perdida, TLugar::Refaz, TConduta::PerdeConexao},
                             Caso{"LostWhileCreatingTogether", perdida, TLugar::Juntas, TConduta::PerdeConexao},
                             Caso{"LostAtTheMonitor", perdida, TLugar::Monitor, TConduta::TentaDeNovo},
                             Caso{"LoginRefusedAtTheMonitor", recusada, TLugar::Monitor, TConduta::FalhaJob},
                             Caso{"LostWritingTheDailyRows", perdida, TLugar::Diario, TConduta::PerdeConexao},
                             Caso{"RefusedWritingTheDailyRows", outra, TLugar::Diario, TConduta::FalhaJob},
                             Caso{"LostInTheFirstReads", perdida, TLugar::Inicio, TConduta::PerdeConexao},
                             Caso{"HeldInTheFirstReads", retida, TLugar::Inicio, TConduta::FalhaJob},
                             Caso{"LostRoundingTheEntryValues", perdida, TLugar::Arredonda, TConduta::FalhaJob},
                             // Rows another transaction holds or took.
                             Caso{"HeldWhileWriting", retida, TLugar::Escrita, TConduta::Espera},
                             Caso{"HeldWhileLocking", retida, TLugar::Trava, TConduta::Espera},
                             Caso{"HeldWhileRounding", retida, TLugar::Arredonda, TConduta::Espera},
                             Caso{"HeldAtTheCommit", retida, TLugar::Confirmacao, TConduta::FalhaProduto},
                             Caso{"KeyTakenWhileWriting", chave, TLugar::Escrita, TConduta::Refaz},
                             Caso{"KeyTakenCreatingTogether", chave, TLugar::Juntas, TConduta::Sozinhos},
                             // Refusals.
                             Caso{"RefusedWhileWriting", outra, TLugar::Escrita, TConduta::FalhaProduto},
                             Caso{"RefusedCreatingTogether", outra, TLugar::Juntas, TConduta::Sozinhos},
                             Caso{"RefusedAtTheMonitor", outra, TLugar::Monitor, TConduta::Recusado},
                             Caso{"RefusedWhileLocking", outra, TLugar::Trava, TConduta::FalhaJob},
                             Caso{"RefusedForTheJob", outra, TLugar::Trabalho, TConduta::FalhaJob},
                             // The program's own errors, and errors that are none of its own.
                             Caso{"ProgramsOwnInTheRedo", doPrograma, TLugar::Refaz, TConduta::FalhaProduto},
                             Caso{"ProgramsOwnAtTheMonitor", doPrograma, TLugar::Monitor, TConduta::FalhaJob},
                             Caso{"ForeignWhileWriting", estranha, TLugar::Escrita, TConduta::FalhaProduto},
                             Caso{"ForeignForTheJob", estranha, TLugar::Trabalho, TConduta::FalhaJob}),
                         [](const ::testing::TestParamInfo<Caso> &i) { return std::string(i.param.nome); });

}  // namespace
