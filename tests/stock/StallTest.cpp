// A server that stops answering in the middle of a statement (a relay that stops passing
// anything, as a hung server or a dead route does): the job and the check give it up
// after URE_READ_TIMEOUT (plus URE_LOCK_TIMEOUT for a statement that may wait for a
// locked row), say so and end with status 1; a
// SIGTERM meanwhile still ends them within two seconds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <csignal>

#include "cipher/ECripto.h"
#include "stock/uDMEstoque.h"
#include "support/Estoque.h"
#include "support/Retransmissor.h"
#include "support/TestDatabase.h"
#include "support/Trabalho.h"

using testing_support::Retransmissor;
using testing_support::TestDatabase;
using testing_support::trabalho;
using namespace testing_support::estoque;

namespace {

struct Silencio {
  int status = -1;
  qint64 ms = 0;  // from the moment the server went silent
  QString err;
};

QProcessEnvironment limites() {
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_READ_TIMEOUT"), QStringLiteral("2"));
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("1"));
  env.insert(QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("2"));
  return env;
}

// A unit whose product 0000003 drifted, and a write of it that the server holds until
// G_LIBERA is raised (MARCA says the write is there): the job is then, for sure, in a
// statement on the server.
void unidadeComEscritaRetida(TestDatabase &db) {
  loadGenerated(db, 40, 1200);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  retemEscrita(db, QStringLiteral("ESTOQUE"), QStringLiteral("UPDATE"), QStringLiteral("1 = 1"));
}

// Runs the job through `rede` until its write is held, silences the relay, lets the
// server answer into the silence, and then (with `sinal`) sends a signal.
Silencio jobNoSilencio(TestDatabase &db, Retransmissor &rede, int sinal) {
  QProcess worker;
  startWorker(worker, db, 1, limites(), rede.conexao(db.path()));
  EXPECT_TRUE(waitUntil([&] { return retida(db); }, std::chrono::seconds(60)));
  rede.Cala();
  QElapsedTimer t;
  t.start();
  liberaRetencao(db);  // answered into the silence
  if (sinal) ::kill(static_cast<pid_t>(worker.processId()), sinal);
  EXPECT_TRUE(worker.waitForFinished(120000));
  return {worker.exitStatus() == QProcess::NormalExit ? worker.exitCode() : -1, t.elapsed(),
          QString::fromUtf8(worker.readAllStandardError())};
}

TEST(SilentServer, TheJobGivesItUpAfterTheBoundAndSaysWhy) {
  TestDatabase db;
  unidadeComEscritaRetida(db);
  Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  const Silencio r = jobNoSilencio(db, rede, 0);
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("não respondeu por 2 s durante uma instrução (URE_READ_TIMEOUT)")))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: ERRO (status 1)"))) << r.err.toStdString();
  // The bound (2 s: the apply's NO WAIT write waits for no lock) from the statement's
  // start, then the end without another wait: no login to a server held silent.
  EXPECT_LT(r.ms, 8000) << r.err.toStdString();
  // Every product is accounted for: those the cut left unreached are named, each once,
  // with the cause, as the products a lost server fails are.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("produtos: (\\d+) aplicados, (\\d+) com falha, de 40\n")).match(r.err);
  ASSERT_TRUE(m.hasMatch()) << r.err.toStdString();
  EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(), 40) << r.err.toStdString();
  QSet<QString> nomeados;
  for (const QString &linha : r.err.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch n =
        QRegularExpression(QStringLiteral("^urederer: produto (\\d+) não atualizado: ")).match(linha);
    if (n.hasMatch()) nomeados.insert(n.captured(1));
  }
  EXPECT_EQ(nomeados.size(), m.captured(2).toInt()) << r.err.toStdString();
  EXPECT_TRUE(nomeados.contains(QStringLiteral("0000003"))) << r.err.toStdString();
}

TEST(SilentServer, ASigtermDuringTheSilenceEndsTheJobWithinTwoSeconds) {
  TestDatabase db;
  unidadeComEscritaRetida(db);
  Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  const Silencio r = jobNoSilencio(db, rede, SIGTERM);
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_LT(r.ms, 2000) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: INTERROMPIDO (status 1)"))) << r.err.toStdString();
}

// One statement past the bound while the server answers every other connection (here
// the apply's first insert, whose trigger waits on an external source that never
// answers): only that statement's connection is cut, the server is not taken for a
// silent one, and the job ends with its error row written.
TEST(SilentServer, AStatementPastTheBoundOnAServerThatAnswersOthersEndsTheJobWithItsRow) {
  TestDatabase db;
  loadGenerated(db, 40, 1200);  // no totals yet: the apply inserts them
  auto surda = std::make_unique<Retransmissor>();
  ASSERT_NE(surda->porta(), 0);
  surda->Cala();
  retemInsercaoSurda(db, surda->conexao(db.path()));
  QProcess worker;
  startWorker(worker, db, 1, limites());
  ASSERT_TRUE(worker.waitForFinished(120000));
  const QString err = QString::fromUtf8(worker.readAllStandardError());
  surda.reset();  // the external wait fails: the server lets the statement go
  EXPECT_TRUE(retida(db));
  EXPECT_EQ(worker.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("uma instrução ficou 2 s sem resposta (URE_READ_TIMEOUT) do servidor %1, "
                                          "que responde a outras conexões")
                               .arg(db.server())))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("desfecho: ERRO (status 1)"))) << err.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("não foi gravada"))) << err.toStdString();
  EXPECT_TRUE(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"))
                  .toString()
                  .startsWith(QStringLiteral("ERRO: ")));
}

// The check, silenced as soon as it works on its attachment (it then reads for a second
// at least: a unit of 1500 products).
TEST(SilentServer, TheCheckGivesItUpAfterTheBoundAndASigtermEndsItAtOnce) {
  TestDatabase db;
  loadGenerated(db, 1500, 30000);
  for (const int sinal : {0, SIGTERM}) {
    SCOPED_TRACE(sinal);
    Retransmissor rede;
    ASSERT_NE(rede.porta(), 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(limites());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(URE_BIN_DIR "/urederer"),
            {QStringLiteral("--check"), QStringLiteral("--db"), rede.conexao(db.path()), QStringLiteral("--unit"),
             QStringLiteral("1")});
    ASSERT_TRUE(p.waitForStarted());
    // Its login done: the client has started a transaction on the attachment (a server
    // that stalls in the middle of a login is the connect timeout's, not this test's).
    const QString transacoes = QStringLiteral(
                                   "SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON "
                                   "A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE A.MON$REMOTE_PID = %1")
                                   .arg(p.processId());
    ASSERT_TRUE(waitUntil([&] { return db.scalar(transacoes).toInt() > 0; }, std::chrono::seconds(60)));
    rede.Cala();
    QElapsedTimer t;
    t.start();
    if (sinal) ::kill(static_cast<pid_t>(p.processId()), sinal);
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    if (sinal) {
      EXPECT_LT(t.elapsed(), 2000);
    } else {
      EXPECT_TRUE(err.contains(QStringLiteral("não respondeu"))) << err.toStdString();
      EXPECT_TRUE(err.contains(QStringLiteral("a conferência não pôde ser concluída"))) << err.toStdString();
      EXPECT_LT(t.elapsed(), 8000) << err.toStdString();
    }
  }
}

}  // namespace
