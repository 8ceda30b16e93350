// The job flow without widgets: TJobRunner takes the argument and returns the outcome.
#include "runner/JobRunner.h"

#include <gtest/gtest.h>

#include "cipher/ECripto.h"
#include "data/uDM.h"
#include "base/Settings.h"
#include "support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

// Builds an encrypted package with the key from the same Tdms settings that the runner is given,
// so the runner can read it. The action and the connection string go into the JSON unescaped, so
// neither may hold a quote or a backslash.
QString pacote(Tdms &dm, const TestDatabase &db, const QString &acao) {
  TEvCriptografa crip(nullptr);
  crip.SetKey(dm.settings().packageKey());
  return crip.TextToCriptoHex(
      QStringLiteral(
          R"([{"ACAO":"%1","USUARIO":"  ","LOGIN":"ana","STRINGCONEXAO":"%2","EXERCICIO":2024,"UNIDADE":3}])")
          .arg(acao, db.connString()));
}

// Takes the first value without naming an indicator, so it suits a database where a single job has
// written.
QString mensagem(TestDatabase &db) {
  return db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES")).toString();
}

TEST(JobRunner, RunsTheFlowAndReturnsTheOutcome) {
  TestDatabase db;
  Tdms dm(plat::Settings::load());
  TJobRunner runner(dm, QTime::currentTime());
  TJobRunner::Identificacao visto;
  QStringList resumo;
  // The callback keeps the identification as the package gave it, " teste " with its blanks, while
  // Entrada.marcador holds the trimmed, upper-case form that the summary uses.
  const Desfecho d = runner.Executa(
      pacote(dm, db, QStringLiteral(" teste ")), [&](const TJobRunner::Identificacao &id) { visto = id; }, &resumo);
  EXPECT_EQ(d, Desfecho::Terminou);
  EXPECT_EQ(StatusDeSaida(d), 0);
  EXPECT_TRUE(runner.Completou());
  EXPECT_EQ(runner.Entrada.marcador, QStringLiteral("TESTE"));
  EXPECT_EQ(visto.acao, QStringLiteral(" teste "));
  EXPECT_EQ(visto.usuario, QStringLiteral("ana"));  // USUARIO blank: LOGIN
  EXPECT_EQ(resumo,
            (QStringList{QStringLiteral("ação TESTE, unidade 3, login ana"), QStringLiteral("banco: ") + db.described(),
                         QStringLiteral("a ação TESTE não tem trabalho neste programa: só o início e o fim "
                                        "foram registrados"),
                         QStringLiteral("desfecho: TERMINOU (status 0)")}));
  EXPECT_EQ(mensagem(db), QStringLiteral("TERMINOU"));
  // The close check after a completed job writes nothing more.
  runner.FechaAntesDoFim();
  EXPECT_EQ(mensagem(db), QStringLiteral("TERMINOU"));
}

// A stop requested before the flow starts: nothing is read, opened or written.
TEST(JobRunner, StopBeforeTheStartChangesNothing) {
  TestDatabase db;
  Tdms dm(plat::Settings::load());
  TJobRunner runner(dm, QTime::currentTime());
  // The request is made before Executa, so it has to be remembered by the runner and looked at
  // before the argument is decrypted.
  runner.Interrompe();
  const Desfecho d = runner.Executa(pacote(dm, db, QStringLiteral("ESTOQUE")));
  EXPECT_EQ(d, Desfecho::Interrompido);
  EXPECT_EQ(StatusDeSaida(d), 1);
  // login is an optional that the package would have filled, so its being empty shows how early
  // the flow ended.
  EXPECT_FALSE(runner.Entrada.login.has_value());  // the package was not even read
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

// Blanks around the argument are ignored, but case is not: " design " means no job, while "DESIGN"
// is taken as a package. HaTrabalho only tells whether there is something to try, not whether it
// can be decrypted. Having no job exits with 0, like a completed one, and an unusable one with 2.
TEST(JobRunner, NoPackageIsNoJob) {
  for (const QString &arg : {QString(), QStringLiteral(" \t "), QStringLiteral(" design ")}) {
    EXPECT_FALSE(TJobRunner::HaTrabalho(arg));
  }
  EXPECT_TRUE(TJobRunner::HaTrabalho(QStringLiteral("DESIGN")));
  EXPECT_EQ(StatusDeSaida(Desfecho::SemTrabalho), 0);
  EXPECT_EQ(StatusDeSaida(Desfecho::Inutilizavel), 2);
}

}  // namespace
