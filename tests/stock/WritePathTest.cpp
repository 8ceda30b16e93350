// The order of the job's writes, on a real server: a transaction's values reach the
// changes file before it commits and are confirmed only after; a run of products is
// committed once it holds 100 products or has held rows for 100 ms, whichever comes
// first; the daily rows are updated (not deleted) when many differ, and are listed one
// by one when a first job creates them.
#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>

#include "stock/report/Csv.h"
#include "stock/uDMEstoque.h"
#include "stock/write/Diario.h"
#include "support/Estoque.h"
#include "support/TestDatabase.h"
#include "support/Trabalho.h"

using testing_support::TestDatabase;
using testing_support::trabalho;
using namespace testing_support::estoque;

namespace {

// The unit's daily rows as text: equal texts are equal rows.
QString dailyRows(TestDatabase &db) {
  QString out;
  plat::Dataset d = db.query(QStringLiteral(
      "SELECT CADPRO, DATA, CAST(QTD_ENTRADAS AS VARCHAR(40)), CAST(VLR_ENTRADAS AS VARCHAR(40)), "
      "CAST(QTD_SAIDAS AS VARCHAR(40)), CAST(VLR_SAIDAS AS VARCHAR(40)) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1 "
      "ORDER BY CADPRO, DATA"));
  for (d.first(); !d.eof(); d.next()) {
    out += QStringLiteral("D %1 %2 %3 %4 %5 %6\n")
               .arg(d.asText(0), d.asText(1), d.asText(2), d.asText(3), d.asText(4), d.asText(5));
  }
  return out;
}

// The job on unit 1, with its changes file in `pasta`; what it threw, if anything.
QString roda(TestDatabase &db, const QString &pasta = {}) {
  pDMEstoque p = trabalho(db);
  p._PastaMudancas = pasta;
  try {
    TDMEstoque(nullptr, p);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

Mudancas doArquivo(const QString &pasta) {
  const QStringList a = QDir(pasta).entryList({QStringLiteral("*.csv")});
  if (a.size() != 1) return {};
  return leMudancas(readFile(QDir(pasta).filePath(a.front())).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
}

// A unit whose totals are exact, then one product drifted: the job has one run to write.
struct UmDesvio : ::testing::Test {
  TestDatabase db;
  QString derivado;
  void SetUp() override {
    loadGenerated(db, 30, 900);
    ASSERT_EQ(roda(db), QString());
    db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
    derivado = stockRows(db, 1);
  }
};

// A file limited to its header (the process's file size limit): the run's values cannot
// go to it, so the run must not commit, and the drifted product keeps its totals.
TEST_F(UmDesvio, AChangesFileThatRefusesTheValuesLetsNothingCommit) {
  QTemporaryDir pasta;
  struct rlimit antes {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
  const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG)
  struct rlimit limite = antes;
  limite.rlim_cur = static_cast<rlim_t>(CabecalhoCsv().toUtf8().size() + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
  const QString erro = roda(db, pasta.path());
  ::setrlimit(RLIMIT_FSIZE, &antes);
  std::signal(SIGXFSZ, xfsz);

  // The job says its changes file is not whole, whatever else failed with it.
  EXPECT_TRUE(erro.contains(QStringLiteral("não pôde ser escrito por inteiro"))) << erro.toStdString();
  EXPECT_EQ(stockRows(db, 1), derivado);
  EXPECT_TRUE(doArquivo(pasta.path()).valores.isEmpty());
}

// A commit the database refuses (a trigger ON TRANSACTION COMMIT, once the transaction
// has changed ESTOQUE): its values are in the file, unconfirmed, and nothing changed.
TEST_F(UmDesvio, ACommitTheDatabaseRefusesLeavesItsValuesUnconfirmed) {
  db.exec(QStringLiteral("CREATE EXCEPTION E_RECUSA 'commit refused'"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_MARCA FOR ESTOQUE AFTER UPDATE AS DECLARE N INTEGER; BEGIN "
                     "N = RDB$SET_CONTEXT('USER_TRANSACTION', 'TOCOU', '1'); END"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_RECUSA ON TRANSACTION COMMIT AS BEGIN "
                     "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'TOCOU') = '1') THEN EXCEPTION E_RECUSA; END"));
  QTemporaryDir pasta;
  const QString erro = roda(db, pasta.path());

  EXPECT_TRUE(erro.contains(QStringLiteral("0000003"))) << erro.toStdString();
  EXPECT_EQ(stockRows(db, 1), derivado);
  const Mudancas m = doArquivo(pasta.path());
  QStringList quan1;
  for (const QString &v : m.valores) {
    if (v.startsWith(QStringLiteral("ESTOQUE;1;0000003;;;QUAN1;"))) quan1 << v;
  }
  ASSERT_EQ(quan1.size(), 1) << m.valores.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(m.semConfirmacao.contains(quan1.front()));
}

// Writes slowed by a trigger (40 ms a product, at least): a run is committed after its
// third product at the latest, well before it holds 100. Each product's ESTOQUE row
// carries the number of the run's transaction.
TEST(Runs, AreCommittedOnceTheyHaveHeldRowsFor100MsWhateverTheirSize) {
  TestDatabase db;
  loadGenerated(db, 40, 1200);
  ASSERT_EQ(roda(db), QString());
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_LENTO FOR ESTOQUE BEFORE UPDATE AS DECLARE T TIMESTAMP; BEGIN "
                     "T = CAST('NOW' AS TIMESTAMP); "
                     "WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < 40) DO T = T; END"));
  ASSERT_EQ(roda(db), QString());

  QMap<qlonglong, int> porCorrida;
  plat::Dataset e = db.query(QStringLiteral("SELECT RDB$RECORD_VERSION FROM ESTOQUE WHERE CD_UNIDADE = 1"));
  for (e.first(); !e.eof(); e.next()) ++porCorrida[e.value(0).toLongLong()];
  int maior = 0;
  for (int n : porCorrida) maior = std::max(maior, n);
  EXPECT_GT(porCorrida.size(), 1);
  EXPECT_LE(maior, 3) << porCorrida.size() << " runs";
}

// More daily rows differ than are written one by one (the MERGE path): each is updated
// to its rebuilt values, none deleted.
TEST(DailyRows, ManyThatDifferAreUpdatedInPlace) {
  TestDatabase db;
  loadGenerated(db, 200, 12000);
  ASSERT_EQ(roda(db), QString());
  const QString exato = dailyRows(db);
  const long linhas =
      db.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1")).value(0).toLongLong();
  ASSERT_GT(linhas, static_cast<long>(TDiario::kMaxPorChave));
  db.exec(QStringLiteral("UPDATE ESTOQUE_DIARIO SET QTD_ENTRADAS = QTD_ENTRADAS + 1 WHERE CD_UNIDADE = 1"));
  ASSERT_EQ(roda(db), QString());
  EXPECT_EQ(dailyRows(db), exato);
}

// A first job (no daily row stored yet) with a changes file: every daily row it creates
// is listed, value by value.
TEST(DailyRows, AFirstJobListsEachOneItCreates) {
  TestDatabase db;
  loadGenerated(db, 30, 900);
  ASSERT_EQ(roda(db), QString());
  const long linhas =
      db.query(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1")).value(0).toLongLong();
  ASSERT_GT(linhas, 0);
  db.exec(QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1"));
  QTemporaryDir pasta;
  ASSERT_EQ(roda(db, pasta.path()), QString());
  long listadas = 0;
  for (const QString &v : doArquivo(pasta.path()).valores) {
    if (v.startsWith(QStringLiteral("ESTOQUE_DIARIO;")) &&
        v.section(QLatin1Char(';'), 5, 5) == QStringLiteral("QTD_ENTRADAS"))
      ++listadas;
  }
  EXPECT_EQ(listadas, linhas);
}

}  // namespace
