// The stock recalculation end to end against the real local server: a fixture unit
// whose expected totals were worked out by hand from its movement lines (comments give
// the working), and a second unit that must stay untouched.
#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/Arredonda.h"
#include "base/TaskPool.h"
#include "base/Text.h"
#include "cipher/ECripto.h"
#include "stock/uDMEstoque.h"
#include "stock/unit/LiteralNumerico.h"
#include "stock/write/TravaUnidade.h"
#include "support/Estoque.h"
#include "support/LiteralSql.h"
#include "support/Retransmissor.h"
#include "support/TestDatabase.h"

using testing_support::SchemaOptions;
using testing_support::TestDatabase;
using namespace testing_support::estoque;

namespace {

void loadFixture(TestDatabase &db) {
  const char *statements[] = {
      // Requisitions: 1 is an entry, 2 an exit, 3 neither; unit 20 has an entry of its own.
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (10, 2024, 1, '2024-03-01', 'S', 'N')",
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (10, 2024, 2, '2024-03-05', 'N', 'S')",
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (10, 2024, 3, '2024-03-06', 'N', 'N')",
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (20, 2024, 1, '2024-03-01', 'S', 'N')",
      // Movement lines of unit 10.
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, VAUN1, VATO1, POSOLOGIA) "
      "VALUES (10, 2024, 1, 1, 'P1', 'L1', '2025-01-31', 10, 2.5, 25, '1 cp 8/8h')",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 1, 2, 'P1', 'L2', 5.5, 2, 11)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN2) VALUES (10, 2024, 2, 1, 'P1', 'L1', 3.3)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, POSOLOGIA) "
      "VALUES (10, 2024, 1, 3, 'P2', 'L9', 4, 0, '   ')",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN2) VALUES (10, 2024, 2, 2, 'P3', 'L3', 7)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 1, 4, 'P''4', 'L''4', '2025-01-31', 1, 3, 3)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 1, 5, 'P5', 'A', 250000, 1, 250000)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 1, 6, 'P5', 'B', 3.3, 1, 3.3)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 1, 7, 'P6', NULL, 8, 1.5, 12)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN2) VALUES (10, 2024, 2, 3, 'P6', '', 2)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (10, 2024, 3, 1, 'P7', 'L7', 6, 4, 24)",
      // Stale totals of unit 10, and unit 20's own rows.
      "INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2, VATO1, VATO4) VALUES (10, 'P1', 999, 999, 999, 999)",
      "INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2, VATO1, VATO4) VALUES (10, 'P8', 50, 5, 500, 10)",
      "INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, QENTRADA, QSAIDA) VALUES (10, 'P1', 'L1', 77, 77)",
      "INSERT INTO ESTOQUE_DIARIO VALUES (10, 'P1', '1998-06-15', 1, 1, 1, 1)",
      "INSERT INTO ESTOQUE_DIARIO VALUES (10, 'P1', '2023-05-10', 9, 9, 9, 9)",
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
      "VALUES (20, 2024, 1, 1, 'P1', NULL, 40, 1, 40)",
      "INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2, VATO1, VATO4) VALUES (20, 'P1', 123, 4, 5, 6)",
      "INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, QENTRADA, QSAIDA) VALUES (20, 'P1', 'L1', 9, 9)",
      "INSERT INTO ESTOQUE_DIARIO VALUES (20, 'P1', '2024-03-01', 5, 5, 5, 5)",
  };
  for (const char *s : statements) db.exec(QString::fromUtf8(s));
}

pDMEstoque job(const TestDatabase &db, int unidade = 10) {
  pDMEstoque p;
  p._Conexao = db.params();
  p._Login = QStringLiteral("maria");
  p._Ano = 1999;  // read by nobody
  p._Unidade = unidade;
  return p;
}

// "QUAN1|QUAN2|VATO1|VATO4" of an ESTOQUE row, numbers as the database keeps them,
// compared as doubles so that NUMERIC and DOUBLE PRECISION columns read alike.
struct Totais {
  double quan1, quan2, vato1, vato4;
};

std::optional<Totais> estoque(TestDatabase &db, int unidade, const char *cadpro) {
  plat::Dataset r =
      db.query(QStringLiteral("SELECT QUAN1, QUAN2, VATO1, VATO4 FROM ESTOQUE WHERE CD_UNIDADE = %1 AND CADPRO = '%2'")
                   .arg(unidade)
                   .arg(QString::fromUtf8(cadpro).replace(QLatin1Char('\''), QStringLiteral("''"))));
  if (r.isEmpty()) return std::nullopt;
  return Totais{r.asFloat(0), r.asFloat(1), r.asFloat(2), r.asFloat(3)};
}

struct Lote {
  double entrada, saida;
  QString posologia;
  QVariant validade;
};

std::optional<Lote> lote(TestDatabase &db, int unidade, const char *cadpro, const char *codigo) {
  auto q = [](const char *s) { return QString::fromUtf8(s).replace(QLatin1Char('\''), QStringLiteral("''")); };
  plat::Dataset r = db.query(
      QStringLiteral(
          "SELECT QENTRADA, QSAIDA, POSOLOGIA, VALIDADE FROM LOTE_UNIDADE WHERE CD_UNIDADE = %1 AND CADPRO = '%2' AND LOTE = '%3'")
          .arg(unidade)
          .arg(q(cadpro), q(codigo)));
  if (r.isEmpty()) return std::nullopt;
  return Lote{r.asFloat(0), r.asFloat(1), r.asText(2), r.value(3)};
}

void expectTotais(TestDatabase &db, int unidade, const char *cadpro, Totais t) {
  const auto got = estoque(db, unidade, cadpro);
  ASSERT_TRUE(got.has_value()) << cadpro;
  EXPECT_DOUBLE_EQ(got->quan1, t.quan1) << cadpro << " QUAN1";
  EXPECT_DOUBLE_EQ(got->quan2, t.quan2) << cadpro << " QUAN2";
  EXPECT_DOUBLE_EQ(got->vato1, t.vato1) << cadpro << " VATO1";
  EXPECT_DOUBLE_EQ(got->vato4, t.vato4) << cadpro << " VATO4";
}

void expectLote(TestDatabase &db, const char *cadpro, const char *codigo, double entrada, double saida,
                const QString &posologia = QString()) {
  const auto got = lote(db, 10, cadpro, codigo);
  ASSERT_TRUE(got.has_value()) << cadpro << "/" << codigo;
  EXPECT_DOUBLE_EQ(got->entrada, entrada) << cadpro << "/" << codigo;
  EXPECT_DOUBLE_EQ(got->saida, saida) << cadpro << "/" << codigo;
  EXPECT_EQ(got->posologia, posologia) << cadpro << "/" << codigo;
}

void expectUnit10Rebuilt(TestDatabase &db) {
  // P1: entries 10 (L1) + 5.5 (L2); values 25 + 11; exit 3.3 from L1;
  //     average price over the priced lines 36 / 15.5 = 2.32258... -> 2.3226.
  expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
  // P2: entry 4 whose values are all NULL (counts as 0); no priced line -> price 0.
  expectTotais(db, 10, "P2", {4, 0, 0, 0});
  // P'4: 1 at 3 -> price 3.
  expectTotais(db, 10, "P'4", {1, 0, 3, 3});
  // P5: 250000 (batch A) + 3.3 (batch B), value the same: price 1.
  expectTotais(db, 10, "P5", {250003.3, 0, 250003.3, 1});
  // P6: entry 8 at 12 without batch, exit 2 without batch: price 1.5.
  expectTotais(db, 10, "P6", {8, 2, 12, 1.5});
  // P7: priced but its requisition is neither entry nor exit: a row, all zero.
  expectTotais(db, 10, "P7", {0, 0, 0, 0});
  // P8: no movement at all: its stale totals end at zero.
  expectTotais(db, 10, "P8", {0, 0, 0, 0});
  // P3 has only exits: no stock row is created for it.
  EXPECT_FALSE(estoque(db, 10, "P3").has_value());

  expectLote(db, "P1", "L1", 10, 3.3, QStringLiteral("1 cp 8/8h"));
  expectLote(db, "P1", "L2", 5.5, 0);
  expectLote(db, "P2", "L9", 4, 0);  // a blank dosage text is not written
  expectLote(db, "P3", "L3", 0, 7);
  expectLote(db, "P'4", "L'4", 1, 0);
  expectLote(db, "P5", "A", 250000, 0);
  expectLote(db, "P5", "B", 3.3, 0);
  expectLote(db, "P6", "000000000000", 8, 2);  // lines without a batch, in this same run
  expectLote(db, "P7", "L7", 0, 0);
  EXPECT_EQ(lote(db, 10, "P'4", "L'4")->validade.toDate(), QDate(2025, 1, 31));
  EXPECT_TRUE(lote(db, 10, "P1", "L2")->validade.isNull());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE LOTE = '' OR LOTE IS NULL")).toInt(), 0);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 10")).toInt(), 9);
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 10 AND LOTE = '000000000000'")).toInt(),
      2);

  // Daily rows: rebuilt from 02.12.1999 on (the 2023 row is gone), the 1998 row kept.
  //   2024-03-01: P1, P2, P'4, P5, P6; 2024-03-05: P1, P3, P6; 2024-03-06: P7; 1998-06-15: P1.
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt(), 10);
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND DATA = '2023-05-10'"))
          .toInt(),
      0);
  EXPECT_DOUBLE_EQ(
      db
          .query(QStringLiteral(
              "SELECT QTD_ENTRADAS FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND CADPRO = 'P1' AND DATA = '1998-06-15'"))
          .asFloat(0),
      1);
  EXPECT_DOUBLE_EQ(
      db
          .query(QStringLiteral(
              "SELECT VLR_ENTRADAS FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND CADPRO = 'P5' AND DATA = '2024-03-01'"))
          .asFloat(0),
      250003.3);
}

void expectUnit20Untouched(TestDatabase &db) {
  expectTotais(db, 20, "P1", {123, 4, 5, 6});
  const auto l = lote(db, 20, "P1", "L1");
  ASSERT_TRUE(l.has_value());
  EXPECT_DOUBLE_EQ(l->entrada, 9);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 20 AND LOTE IS NULL")).toInt(), 1);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 20")).toInt(), 1);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 20")).toInt(), 1);
}

// Makes the database refuse some changes: a trigger on `tabela` raising `mensagem` when
// `condicao` holds for the new row.
void refuse(TestDatabase &db, const char *tabela, const char *evento, const char *condicao, const char *mensagem) {
  db.exec(QStringLiteral("CREATE EXCEPTION E_%1 '%2'").arg(QString::fromLatin1(tabela), QString::fromUtf8(mensagem)));
  db.exec(QStringLiteral("CREATE TRIGGER T_%1 FOR %1 BEFORE %2 AS BEGIN IF (%3) THEN EXCEPTION E_%1; END")
              .arg(QString::fromLatin1(tabela), QString::fromLatin1(evento), QString::fromLatin1(condicao)));
}

// Runs build/urederer on a package for unit 10 of `db`; returns its standard error.
struct Saida {
  int status = -1;
  QString err;  // standard error: the job's summary
};

Saida runWorker(TestDatabase &db) {
  TEvCriptografa crip(nullptr);
  crip.SetKey(QStringLiteral("QWERTYUIOPA"));
  const QString json =
      QStringLiteral(
          R"([{"ACAO":"estoque","USUARIO":"Maria","LOGIN":"maria","STRINGCONEXAO":"%1","EXERCICIO":2024,"UNIDADE":10}])")
          .arg(db.connString());
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
  env.insert(QStringLiteral("URE_DB_PATH"), db.path());
  env.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {crip.TextToCriptoHex(json)});
  EXPECT_TRUE(p.waitForFinished(300000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

class Recalculation : public ::testing::TestWithParam<const char *> {};

// Both kinds of quantity column: totals of hundreds of thousands with single-precision
// fractions added to them must come out exact on each.
TEST_P(Recalculation, RebuildsTheUnitAndLeavesTheOtherUntouched) {
  TestDatabase db(SchemaOptions{QString::fromLatin1(GetParam()), QStringLiteral("TIME"), {}});
  loadFixture(db);
  for (int run = 0; run < 2; ++run) {  // two runs in a row leave the same totals
    SCOPED_TRACE(run);
    TDMEstoque estoque(nullptr, job(db));
    expectUnit10Rebuilt(db);
    expectUnit20Untouched(db);
  }
}

INSTANTIATE_TEST_SUITE_P(QuantityColumns, Recalculation, ::testing::Values("NUMERIC(15,4)", "DOUBLE PRECISION"));

// No SQL literal depends on the process locale: under a locale with a decimal comma and
// dotted dates the totals, batch expiry dates and daily rows come out the same.
TEST(RecalculationEdges, SameTotalsUnderAnotherLocale) {
  struct LocaleGuard {
    QLocale old = QLocale();
    ~LocaleGuard() { QLocale::setDefault(old); }
  } guard;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TestDatabase db;
  loadFixture(db);
  TDMEstoque estoque(nullptr, job(db));
  expectUnit10Rebuilt(db);
  expectUnit20Untouched(db);
}

TEST(RecalculationEdges, EntryValuesEndWithThreeDecimals) {
  TestDatabase db;
  db.exec(QStringLiteral(
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR) VALUES (10, 2024, 1, '2024-01-02', 'S')"));
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
                     "VALUES (10, 2024, 1, 1, 'X', 'L', 1, 1234.5670, 1234.5670)"));
  TDMEstoque estoque(nullptr, job(db));
  // 1234.567 summed as single precision reads 1234.56701660156; three decimals: 1234.567.
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT CAST(VATO1 AS VARCHAR(20)) FROM ESTOQUE WHERE CADPRO = 'X'")).toString(),
            QStringLiteral("1234.5670"));
}

TEST(RecalculationEdges, UnitWithoutMovementEndsWithZeroTotals) {
  TestDatabase db;
  db.exec(QStringLiteral(
      "INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2, VATO1, VATO4) VALUES (30, 'Z', 5, 5, 5, 5)"));
  TDMEstoque estoque(nullptr, job(db, 30));
  expectTotais(db, 30, "Z", {0, 0, 0, 0});
}

TEST(RecalculationEdges, ManyProductsFillSeveralWorkers) {
  TestDatabase db;
  db.exec(QStringLiteral(
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR) VALUES (10, 2024, 1, '2024-01-02', 'S')"));
  // 1,601 products: 17 groups, more than the 15 workers that may be active at once.
  db.exec(
      QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1601) DO BEGIN "
                     "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
                     "VALUES (10, 2024, 1, :I, 'P' || :I, 'L', :I, 2, 2 * :I); I = I + 1; END END"));
  TDMEstoque estoque(nullptr, job(db));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 10")).toInt(), 1601);
  // Sum of 1..1601 = 1,282,401; every product priced at 2.
  EXPECT_DOUBLE_EQ(db.query(QStringLiteral("SELECT SUM(QUAN1) FROM ESTOQUE WHERE CD_UNIDADE = 10")).asFloat(0),
                   1282401.0);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 10 AND VATO4 = 2")).toInt(),
            1601);
}

TEST(RecalculationFailures, FailingResetStepStopsTheJobWithTheAggregateMessage) {
  TestDatabase db;
  loadFixture(db);
  refuse(db, "ITENS", "UPDATE", "NEW.LOTE = '000000000000'", "recusado pelo teste");
  try {
    TDMEstoque estoque(nullptr, job(db));
    FAIL() << "the job should have failed";
  } catch (const plat::AggregateError &e) {
    EXPECT_STREQ(e.what(), "One or more errors occurred");
    ASSERT_EQ(e.messages().size(), 1u);
    EXPECT_NE(e.messages()[0].find("recusado pelo teste"), std::string::npos) << e.messages()[0];
  }
  // No later phase ran, and no total was touched: the stale totals are still there.
  expectTotais(db, 10, "P1", {999, 999, 999, 999});
  expectTotais(db, 10, "P8", {50, 5, 500, 10});
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND DATA = '2023-05-10'"))
          .toInt(),
      1);
}

TEST(RecalculationFailures, FailingProductIsReportedAndTheOthersApplied) {
  TestDatabase db;
  loadFixture(db);
  refuse(db, "ESTOQUE", "INSERT OR UPDATE", "NEW.CADPRO = 'P2' AND NEW.QUAN1 > 0", "produto recusado");
  try {
    TDMEstoque estoque(nullptr, job(db));
    FAIL() << "the job should have failed";
  } catch (const EstoqueError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("1 produto(s)"), std::string::npos) << m;
    EXPECT_NE(m.find("P2"), std::string::npos) << m;
    EXPECT_NE(m.find("produto recusado"), std::string::npos) << m;
  }
  // P2 had no row: rolled back whole, batch row included, it still has none.
  EXPECT_FALSE(estoque(db, 10, "P2").has_value());
  EXPECT_FALSE(lote(db, 10, "P2", "L9").has_value());
  expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
  expectTotais(db, 10, "P5", {250003.3, 0, 250003.3, 1});
  // The daily snapshot still ran.
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt(), 10);
}

// A product whose last write is refused is rolled back whole, the ESTOQUE row written
// before it included, and alone: the other products of its run are applied.
TEST(RecalculationFailures, RefusedLastWriteRollsBackItsProductAlone) {
  TestDatabase db;
  loadFixture(db);
  // P1 (rows stored) and P2 (none yet): the ESTOQUE row written, then the batch row,
  // which is refused.
  refuse(db, "LOTE_UNIDADE", "INSERT OR UPDATE", "NEW.CADPRO IN ('P1', 'P2')", "lote recusado");
  TControleJob controle;
  EXPECT_THROW(TDMEstoque(nullptr, job(db), &controle), EstoqueError);
  expectTotais(db, 10, "P1", {999, 999, 999, 999});
  EXPECT_DOUBLE_EQ(lote(db, 10, "P1", "L1")->entrada, 77);
  EXPECT_FALSE(estoque(db, 10, "P2").has_value());
  EXPECT_FALSE(lote(db, 10, "P2", "L9").has_value());
  expectTotais(db, 10, "P5", {250003.3, 0, 250003.3, 1});
  expectTotais(db, 10, "P8", {0, 0, 0, 0});
  EXPECT_EQ(controle.Agora().falhas, 2);
}

// A batch row without movement, of a product with movement in other batches, ends at
// zero: its old balance does not stay behind.
TEST(RecalculationEdges, BatchWithoutMovementEndsAtZero) {
  TestDatabase db;
  loadFixture(db);
  db.exec(
      QStringLiteral("INSERT INTO LOTE_UNIDADE (CD_UNIDADE, CADPRO, LOTE, QENTRADA, QSAIDA) "
                     "VALUES (10, 'P1', 'LZ', 5, 6)"));
  TDMEstoque(nullptr, job(db));
  expectLote(db, "P1", "LZ", 0, 0);
  expectLote(db, "P1", "L1", 10, 3.3, QStringLiteral("1 cp 8/8h"));
}

// Batch codes that differ only by trailing blanks are one batch, as the database
// compares them: a line of "L1  " moves the row "L1", and no second row is created.
TEST(RecalculationEdges, TrailingBlanksInBatchCodesAreTheSameBatch) {
  TestDatabase db;
  loadFixture(db);
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN2) "
                     "VALUES (10, 2024, 2, 9, 'P1', 'L1  ', 1.7)"));
  TDMEstoque(nullptr, job(db));
  expectLote(db, "P1", "L1", 10, 5, QStringLiteral("1 cp 8/8h"));
  expectTotais(db, 10, "P1", {15.5, 5, 36, 2.3226});
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 10 AND CADPRO = 'P1'")).toInt(),
      2);
}

// A row the database refuses to create fails its product with the database's message:
// the product is left without rows and is not counted as applied; the others are.
struct CriacaoRecusada {
  const char *nome;
  bool gerada;           // a generated unit without totals yet: every row to create
  const char *tabela;    // the table whose INSERT is refused
  const char *condicao;  // for the new row
  const char *produto;
};

class RefusedCreation : public ::testing::TestWithParam<CriacaoRecusada> {};

TEST_P(RefusedCreation, FailsItsProductWithTheDatabasesMessage) {
  const CriacaoRecusada c = GetParam();
  TestDatabase db;
  const int unidade = c.gerada ? 1 : 10;
  if (c.gerada)
    loadGenerated(db, 300, 3000);
  else
    loadFixture(db);
  refuse(db, c.tabela, "INSERT", c.condicao, "criacao recusada");
  TControleJob controle;
  try {
    TDMEstoque(nullptr, job(db, unidade), &controle);
    FAIL() << "the job should have failed";
  } catch (const EstoqueError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("1 produto(s)"), std::string::npos) << m;
    EXPECT_NE(m.find(c.produto), std::string::npos) << m;
    EXPECT_NE(m.find("criacao recusada"), std::string::npos) << m;
  }
  const TControleJob::Estado e = controle.Agora();
  EXPECT_EQ(e.falhas, 1);
  EXPECT_EQ(e.aplicados + e.falhas, e.total);
  EXPECT_FALSE(estoque(db, unidade, c.produto).has_value());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = %1 AND CADPRO = '%2'")
                          .arg(unidade)
                          .arg(QString::fromLatin1(c.produto)))
                .toInt(),
            0);
  if (c.gerada) {
    // Every other product as a job without the refusal leaves it.
    TestDatabase reference;
    loadGenerated(reference, 300, 3000);
    TDMEstoque(nullptr, job(reference, 1));
    auto semOProduto = [&c](const QString &linhas) {
      QStringList out;
      for (const QString &l : linhas.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (l.section(QLatin1Char(' '), 1, 1) != QLatin1String(c.produto)) out << l;
      }
      return out;
    };
    EXPECT_EQ(semOProduto(stockRows(db, 1)), semOProduto(stockRows(reference, 1)));
    EXPECT_EQ(e.total, 300);
  } else {
    expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
    expectLote(db, "P1", "L1", 10, 3.3, QStringLiteral("1 cp 8/8h"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedCreation,
    ::testing::Values(CriacaoRecusada{"StockRow", false, "ESTOQUE", "NEW.CADPRO = 'P2'", "P2"},
                      CriacaoRecusada{"BatchRow", false, "LOTE_UNIDADE", "NEW.CADPRO = 'P5' AND NEW.LOTE = 'B'", "P5"},
                      CriacaoRecusada{"StockRowAmongMany", true, "ESTOQUE", "NEW.CADPRO = '0000007'", "0000007"}),
    [](const auto &info) { return std::string(info.param.nome); });

TEST(RecalculationFailures, FailingSnapshotKeepsTheTotalsAndTheDailyRows) {
  TestDatabase db;
  loadFixture(db);
  refuse(db, "ESTOQUE_DIARIO", "INSERT", "1 = 1", "diario recusado");
  EXPECT_THROW(TDMEstoque(nullptr, job(db)), plat::DbError);
  expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt(), 2);
  EXPECT_EQ(
      db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND DATA = '2023-05-10'"))
          .toInt(),
      1);
}

// Movement lines without a product give daily rows the table refuses: the job names the
// lines to correct, the totals it applied stay and the daily rows stay as they were,
// whether the rows that differ are written one by one or the view is written whole (a
// unit without daily rows); once the lines are corrected, the job completes.
TEST(RecalculationFailures, LinesWithoutAProductAreNamedWhenTheDailyRowsCannotBeWritten) {
  for (const bool semDiario : {false, true}) {
    SCOPED_TRACE(semDiario ? "the view written whole" : "the rows written one by one");
    TestDatabase db;
    loadFixture(db);
    if (semDiario) db.exec(QStringLiteral("DELETE FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10"));
    const int diarias = semDiario ? 0 : 2;
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1) "
                       "VALUES (10, 2024, 3, 8, NULL, NULL, 2)"));
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN2) "
                       "VALUES (10, 2024, 2, 9, NULL, 'L1', 1)"));
    try {
      TDMEstoque(nullptr, job(db));
      ADD_FAILURE() << "the job completed";
    } catch (const plat::Error &e) {
      const QString texto = QString::fromUtf8(e.what());
      EXPECT_TRUE(texto.contains(QStringLiteral("2 linha(s) de movimento sem produto"))) << e.what();
      EXPECT_TRUE(texto.contains(QStringLiteral("a primeira: ano 2024, número 2, item 9"))) << e.what();
    }
    expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt(), diarias);
    db.exec(QStringLiteral("UPDATE ITENS SET CADPRO = 'P7' WHERE CD_UNIDADE = 10 AND CADPRO IS NULL"));
    EXPECT_NO_THROW(TDMEstoque(nullptr, job(db)));
    EXPECT_EQ(db.scalar(QStringLiteral(
                            "SELECT CAST(QTD_SAIDAS AS DOUBLE PRECISION) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10 AND "
                            "CADPRO = 'P7' AND DATA = '2024-03-05'"))
                  .toDouble(),
              1.0);
  }
}

TEST(RecalculationFailures, SnapshotStartDates) {
  struct Case {
    const char *latest;  // null: no daily rows
    int keptBefore;      // rows of the unit older than the start date that survive
  };
  TestDatabase db;
  db.exec(QStringLiteral(
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR) VALUES (40, 1998, 1, '1998-05-20', 'S')"));
  db.exec(QStringLiteral(
      "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1) VALUES (40, 1998, 1, 1, 'Q', 'L', 2)"));
  // Latest row 15 June 1998: the start is 16 May 1998, so the rows before it stay and
  // the view's 1998-05-20 row is copied again.
  // The day before the start (15 May) stays, the start day (16 May) is rebuilt: gone.
  for (const char *data : {"1998-05-10", "1998-05-15", "1998-05-16", "1998-06-15"}) {
    db.exec(QStringLiteral("INSERT INTO ESTOQUE_DIARIO VALUES (40, 'Q', '%1', 7, 7, 7, 7)").arg(QLatin1String(data)));
  }
  TDMEstoque estoque(nullptr, job(db, 40));
  EXPECT_EQ(
      db
          .scalar(QStringLiteral(
              "SELECT LIST(DATA, ',') FROM (SELECT DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 40 ORDER BY DATA)"))
          .toString(),
      QStringLiteral("1998-05-10,1998-05-15,1998-05-20"));

  // Latest row on or after 1 January 2000: the start is 2 December 1999 whatever that
  // date, so a stale row of 2005 (long before the latest minus 30 days) is rebuilt too,
  // and only one from before 2 December 1999 stays.
  for (const char *data : {"1999-12-01", "1999-12-02", "2005-01-01", "2023-05-10"}) {
    db.exec(QStringLiteral("INSERT INTO ESTOQUE_DIARIO VALUES (41, 'Q', '%1', 7, 7, 7, 7)").arg(QLatin1String(data)));
  }
  TDMEstoque(nullptr, job(db, 41));
  EXPECT_EQ(
      db
          .scalar(QStringLiteral(
              "SELECT LIST(DATA, ',') FROM (SELECT DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 41 ORDER BY DATA)"))
          .toString(),
      QStringLiteral("1999-12-01"));
}

// The snapshot brings every entry value of the unit to three decimals, a product whose
// apply failed included (a DOUBLE column keeps whatever it is given).
TEST(RecalculationFailures, SnapshotCastsTheEntryValuesOfFailedProductsToo) {
  TestDatabase db(SchemaOptions{QStringLiteral("DOUBLE PRECISION"), QStringLiteral("TIME"), {}});
  loadFixture(db);
  db.exec(QStringLiteral("UPDATE ESTOQUE SET VATO1 = 1.23456 WHERE CD_UNIDADE = 10 AND CADPRO = 'P8'"));
  refuse(db, "ESTOQUE", "UPDATE", "NEW.CADPRO = 'P8' AND NEW.QUAN1 IS DISTINCT FROM OLD.QUAN1", "P8 recusado");
  EXPECT_THROW(TDMEstoque(nullptr, job(db)), EstoqueError);
  expectTotais(db, 10, "P8", {50, 5, 1.235, 10});  // kept, but for the cast
}

// A priced line whose value is empty (VAUN1 set, VATO1 NULL) counts as a zero total:
// the product is applied with price 0, not failed.
TEST(RecalculationEdges, EmptyPricedTotalIsAZeroPrice) {
  TestDatabase db;
  loadFixture(db);
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1) "
                     "VALUES (10, 2024, 1, 8, 'PZ', 'LZ', 5, 2, NULL)"));
  TDMEstoque(nullptr, job(db));  // no product failed: the job does not throw
  expectTotais(db, 10, "PZ", {5, 0, 0, 0});
  expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
}

TEST(RecalculationProcess, WorkerRunsTheJobAndRecordsItsEnd) {
  TestDatabase db;
  loadFixture(db);
  const Saida saida = runWorker(db);
  EXPECT_EQ(saida.status, 0);
  // The summary: action, unit and login, the database, the products, each phase's time,
  // the rows changed and left per table, the outcome.
  const QStringList linhas = saida.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(linhas.size(), 7) << saida.err.toStdString();
  EXPECT_EQ(linhas[0], QStringLiteral("urederer: ação ESTOQUE, unidade 10, login maria"));
  EXPECT_EQ(linhas[1], QStringLiteral("urederer: banco: ") + db.described());
  EXPECT_TRUE(linhas[2].contains(
      QRegularExpression(QStringLiteral("^urederer: produtos: (\\d+) aplicados, 0 com falha, de \\1$"))))
      << linhas[2].toStdString();
  EXPECT_TRUE(linhas[3].contains(QRegularExpression(
      QStringLiteral("^urederer: fases: Iniciar \\d+\\.\\d s, CarregaTemp \\d+\\.\\d s, AtualizaEstoque \\d+\\.\\d s, "
                     "AtualizaDiario \\d+\\.\\d s$"))))
      << linhas[3].toStdString();
  // Unit 10: 7 stock rows (P3 gets none), 9 batch rows, 9 daily rows from the start
  // date on and the 2023 one deleted (the 1998 one is before it), 2 lines without a batch.
  EXPECT_EQ(linhas[4], QStringLiteral("urederer: linhas: ESTOQUE 7 alteradas, 0 inalteradas; LOTE_UNIDADE 9 "
                                      "alteradas, 0 inalteradas; ESTOQUE_DIARIO 10 alteradas, 0 inalteradas; ITENS "
                                      "2 alteradas, 0 inalteradas"));
  EXPECT_EQ(linhas[5], QStringLiteral("urederer: linhas alteradas: 28"));
  EXPECT_EQ(linhas[6], QStringLiteral("urederer: desfecho: TERMINOU (status 0)"));
  expectUnit10Rebuilt(db);
  expectUnit20Untouched(db);
  plat::Dataset row =
      db.query(QStringLiteral("SELECT MENSAGEM, LOGIN, TEMPO FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"));
  ASSERT_EQ(row.recordCount(), 1);
  EXPECT_EQ(row.asText(0), QStringLiteral("TERMINOU"));
  EXPECT_EQ(row.asText(1), QStringLiteral("maria"));
  EXPECT_FALSE(row.isNull(2));
}

TEST(RecalculationProcess, FailedJobKeepsItsErrorInTheMonitoringRow) {
  TestDatabase db;
  loadFixture(db);
  refuse(db, "ESTOQUE", "INSERT OR UPDATE", "NEW.CADPRO IN ('P2', 'P6') AND NEW.QUAN1 > 0", "produto recusado");
  const Saida saida = runWorker(db);
  EXPECT_EQ(saida.status, 1);
  const QString msg =
      db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString();
  EXPECT_TRUE(msg.startsWith(QStringLiteral("ERRO: Estoque não atualizado para 2 produto(s)"))) << msg.toStdString();
  // Every failed product is named on a line of its own, not only the first.
  for (const char *produto : {"P2", "P6"}) {
    EXPECT_TRUE(saida.err.contains(QRegularExpression(
        QStringLiteral("\nurederer: produto %1 não atualizado: [^\n]*produto recusado").arg(QLatin1String(produto)))))
        << saida.err.toStdString();
  }
  EXPECT_TRUE(saida.err.contains(QStringLiteral(", 2 com falha, de "))) << saida.err.toStdString();
  EXPECT_TRUE(saida.err.endsWith(QStringLiteral("urederer: desfecho: ERRO (status 1)\n"))) << saida.err.toStdString();
}

// A reset step whose tasks fail: the row and the summary carry the first task's own
// error, not the aggregate's words, and each task's error is said.
TEST(RecalculationProcess, FailedResetStepNamesItsTasksErrors) {
  TestDatabase db;
  loadFixture(db);
  refuse(db, "ITENS", "UPDATE", "NEW.LOTE = '000000000000'", "recusado pelo teste");
  const Saida saida = runWorker(db);
  EXPECT_EQ(saida.status, 1);
  EXPECT_TRUE(saida.err.contains(QRegularExpression(QStringLiteral("\nurederer: ERRO: [^\n]*recusado pelo teste"))))
      << saida.err.toStdString();
  const QString msg =
      db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString();
  EXPECT_TRUE(msg.startsWith(QStringLiteral("ERRO: ")) && msg.contains(QStringLiteral("recusado pelo teste")))
      << msg.toStdString();
  EXPECT_TRUE(
      saida.err.contains(QRegularExpression(QStringLiteral("\nurederer: erro de tarefa: [^\n]*recusado pelo teste"))))
      << saida.err.toStdString();
}

}  // namespace

namespace {

// Lines whose single-precision sums have many digits, so that the rounding of each
// element to the column decides the total.
void loadAwkwardValues(TestDatabase &db) {
  db.exec(QStringLiteral(
      "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (10, 2024, 9, '2024-04-01', 'S', 'S')"));
  const char *linhas[] = {
      "1, 'Q1', 'A', 1234.5677, 0.3333, 411.4773, 0.1", "2, 'Q1', 'B', 98765.4321, 1.1111, 109739.3679, 0.7",
      "3, 'Q1', 'A', 0.0001, 7.0, 0.0007, 1234.5677",   "4, 'Q2', 'C', 333.3333, 3.0, 999.9999, 12345.6789",
      "5, 'Q2', 'C', 0.0003, 1.0, 0.0003, 0.0001",      "6, 'Q3', 'D', 250000, 1.0, 250000, 3.3",

  };
  for (const char *l : linhas) {
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1, QUAN2) "
                       "VALUES (10, 2024, 9, %1)")
            .arg(QString::fromLatin1(l)));
  }
  // Five or more decimals, one group each (a dosage text apiece): DOUBLE PRECISION
  // movement lines keep them, so each element is rounded to a NUMERIC stock column on
  // its own, and 0.00005 three times makes 0.0003 there, not 0.0002.
  // Then (Q5) lines without a batch code beside lines already under the placeholder
  // code: once the reset has given them the code they are one group, whenever the
  // movement is read.
  const char *miudos[] = {"7, 'Q4', 'E', 0.00005, 1.0, 0.00005, 'a'",
                          "8, 'Q4', 'E', 0.00005, 1.0, 0.00005, 'b'",
                          "10, 'Q4', 'E', 0.00005, 1.0, 0.00015, 'c'",
                          "11, 'Q4', 'F', 2.00015, 2.0, 4.0003, 'd'",
                          "12, 'Q5', '000000000000', 0.00005, 1.0, 0.00005, 'e'",
                          "13, 'Q5', NULL, 0.00005, 1.0, 0.00005, 'e'",
                          "14, 'Q5', '', 0.00005, 1.0, 0.00005, 'e'"};
  for (const char *l : miudos) {
    db.exec(QStringLiteral(
                "INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1, POSOLOGIA) "
                "VALUES (10, 2024, 9, %1)")
                .arg(QString::fromLatin1(l)));
  }
}

// The element-by-element application as it stood before the per-product rebuild: every
// total of the unit zeroed at once, then one statement per movement element adding its
// literal to the column, then the entry values at three decimals. A reference to hold
// the rebuilt totals against.
void elementByElement(TestDatabase &db, int unidade = 10) {
  using testing_support::LiteralFixo4;
  using testing_support::LiteralNumerico;
  plat::Connection conn(db.params());
  conn.startTransaction();
  const QString u = QString::number(unidade);
  conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 0, QUAN2 = 0, VATO1 = 0, VATO4 = 0 WHERE CD_UNIDADE = ") + u);
  conn.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = 0, QSAIDA = 0 WHERE CD_UNIDADE = ") + u);
  auto q = [](const QString &t) { return plat::quoted(t); };
  const QString juncao = QStringLiteral(
                             " FROM ITENS I INNER JOIN REQUISICAO R ON R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO "
                             "AND R.NUMERO = I.NUMERO WHERE I.CD_UNIDADE = ") +
                         u;
  plat::Dataset precos =
      conn.query(QStringLiteral("SELECT CADPRO, SUM(QUAN1), SUM(VATO1) FROM ITENS WHERE CD_UNIDADE = ") + u +
                 QStringLiteral(" AND VAUN1 > 0 GROUP BY CADPRO"));
  QHash<QString, QString> preco;
  for (precos.first(); !precos.eof(); precos.next()) {
    const double qtd = precos.asFloat(1), tot = precos.isNull(2) ? 0 : precos.asFloat(2);
    if (!preco.contains(precos.asText(0)))
      preco.insert(precos.asText(0),
                   qtd > 0 ? LiteralFixo4(std::llround(Arredonda(tot / qtd, 4) * 10000)) : QStringLiteral("0"));
  }
  plat::Dataset ent =
      conn.query(QStringLiteral("SELECT I.CADPRO, I.LOTE, I.POSOLOGIA, CAST(SUM(I.QUAN1) AS FLOAT), "
                                "CAST(SUM(I.VATO1) AS FLOAT)") +
                 juncao + QStringLiteral(" AND I.QUAN1 > 0 AND R.ENTR = 'S' GROUP BY I.CADPRO, I.LOTE, I.POSOLOGIA"));
  for (ent.first(); !ent.eof(); ent.next()) {
    const QString onde =
        QStringLiteral(" WHERE CD_UNIDADE = ") + u + QStringLiteral(" AND CADPRO = ") + q(ent.asText(0));
    conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + ") + LiteralNumerico(ent.asText(3)) +
                 QStringLiteral(", VATO1 = VATO1 + ") + LiteralNumerico(ent.asText(4)) + QStringLiteral(", VATO4 = ") +
                 preco.value(ent.asText(0), QStringLiteral("0")) + onde);
    conn.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + ") + LiteralNumerico(ent.asText(3)) +
                 onde + QStringLiteral(" AND LOTE = ") + q(ent.asText(1)));
    if (!ent.asText(2).trimmed().isEmpty())
      conn.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET POSOLOGIA = ") + q(ent.asText(2)) + onde +
                   QStringLiteral(" AND LOTE = ") + q(ent.asText(1)));
  }
  plat::Dataset sai = conn.query(QStringLiteral("SELECT I.CADPRO, I.LOTE, CAST(SUM(I.QUAN2) AS FLOAT)") + juncao +
                                 QStringLiteral(" AND I.QUAN2 > 0 AND R.SAID = 'S' GROUP BY I.CADPRO, I.LOTE"));
  for (sai.first(); !sai.eof(); sai.next()) {
    const QString onde =
        QStringLiteral(" WHERE CD_UNIDADE = ") + u + QStringLiteral(" AND CADPRO = ") + q(sai.asText(0));
    conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + ") + LiteralNumerico(sai.asText(2)) + onde);
    conn.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + ") + LiteralNumerico(sai.asText(2)) + onde +
                 QStringLiteral(" AND LOTE = ") + q(sai.asText(1)));
  }
  conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET VATO1 = CAST(VATO1 AS NUMERIC(15,3)) WHERE CD_UNIDADE = ") + u);
  conn.commit();
}

plat::ConnectionParams withLockTimeout(const TestDatabase &db, int seconds) {
  plat::ConnectionParams p = db.params();
  plat::ConnectionBounds b = p.bounds();
  b.lock = std::chrono::seconds(seconds);
  p.setBounds(b);
  return p;
}

}  // namespace

// The totals rebuilt in memory and written once per row are those that adding every
// movement element to the column, one statement each, leaves: on both column kinds, on
// movement lines of another type than the stock columns (where each element's literal
// has more decimals than the column keeps), under another locale, with values whose
// single-precision sums carry many digits.
struct Columns {
  const char *stock;
  const char *movement;
};

class SameTotals : public ::testing::TestWithParam<Columns> {};

TEST_P(SameTotals, AsTheElementByElementApplication) {
  struct LocaleGuard {
    QLocale old = QLocale();
    ~LocaleGuard() { QLocale::setDefault(old); }
  } guard;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const SchemaOptions schema{QString::fromLatin1(GetParam().stock), QStringLiteral("TIME"),
                             QString::fromLatin1(GetParam().movement)};
  TestDatabase rebuilt(schema), reference(schema);
  for (TestDatabase *db : {&rebuilt, &reference}) {
    loadFixture(*db);
    loadAwkwardValues(*db);
  }
  TDMEstoque(nullptr, job(rebuilt));
  TDMEstoque(nullptr, job(reference));  // the same rows and placeholders
  elementByElement(reference);
  EXPECT_EQ(stockRows(rebuilt).toStdString(), stockRows(reference).toStdString());
}

INSTANTIATE_TEST_SUITE_P(ColumnKinds, SameTotals,
                         ::testing::Values(Columns{"NUMERIC(15,4)", "NUMERIC(15,4)"},
                                           Columns{"DOUBLE PRECISION", "DOUBLE PRECISION"},
                                           Columns{"NUMERIC(15,4)", "DOUBLE PRECISION"}));

// DOUBLE columns keep what each addition rounds to, so the order of the additions shows:
// a product's groups are added in the order the element-by-element application adds
// them (1e16 + 1 + 1 stays 1e16 there; added the other way round it would be 1e16 + 2).
TEST(RecalculationEdges, DoubleTotalsAddTheGroupsInTheirOrder) {
  const SchemaOptions schema{QStringLiteral("DOUBLE PRECISION"), QStringLiteral("TIME"),
                             QStringLiteral("DOUBLE PRECISION")};
  TestDatabase rebuilt(schema), reference(schema);
  for (TestDatabase *db : {&rebuilt, &reference}) {
    loadFixture(*db);
    db->exec(
        QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                       "VALUES (10, 2024, 9, '2024-04-01', 'S', 'N')"));
    for (const char *l : {"1, 'QD', 'A', 1e16", "2, 'QD', 'B', 1", "3, 'QD', 'C', 1"}) {
      db->exec(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1) "
                              "VALUES (10, 2024, 9, %1)")
                   .arg(QLatin1String(l)));
    }
    TDMEstoque(nullptr, job(*db));
  }
  elementByElement(reference);
  const QString sql = QStringLiteral("SELECT QUAN1 FROM ESTOQUE WHERE CD_UNIDADE = 10 AND CADPRO = 'QD'");
  EXPECT_EQ(rebuilt.query(sql).asFloat(0), reference.query(sql).asFloat(0));  // exactly
  EXPECT_EQ(rebuilt.query(sql).asFloat(0), 1e16);
}

// A product's entry value is final when its rows commit, at three decimals, so even a
// snapshot that fails afterwards leaves no value of more decimals behind.
TEST(RecalculationFailures, EntryValuesAreAtThreeDecimalsWithTheirProduct) {
  TestDatabase db(SchemaOptions{QStringLiteral("DOUBLE PRECISION"), QStringLiteral("TIME"), {}});
  loadFixture(db);
  loadAwkwardValues(db);
  refuse(db, "ESTOQUE_DIARIO", "INSERT", "1 = 1", "diario recusado");
  EXPECT_THROW(TDMEstoque(nullptr, job(db)), plat::DbError);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 10 AND VATO1 <> 0")).toInt(), 8);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 10 "
                                     "AND VATO1 <> CAST(VATO1 AS NUMERIC(15,3))"))
                .toInt(),
            0);
}

// Missing batch rows are created once each: a batch whose lines carry two dates with
// the first the listing gives (the database refuses the second row, so every row goes
// one by one), and the placeholder batch of lines without a code with the earliest of
// their dates, on either path.
TEST(RecalculationEdges, BatchRowsTakeTheFirstExpiryDate) {
  for (bool duasDatas : {false, true}) {
    SCOPED_TRACE(duasDatas);
    TestDatabase db;
    db.exec(QStringLiteral(
        "INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR) VALUES (10, 2024, 1, '2024-01-02', 'S')"));
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1) VALUES "
                       "(10, 2024, 1, 1, 'P9', 'LX', '2025-06-01', 1)"));
    if (duasDatas) {
      db.exec(
          QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1) VALUES "
                         "(10, 2024, 1, 2, 'P9', 'LX', '2025-01-01', 2)"));
    }
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1) VALUES "
                       "(10, 2024, 1, 3, 'P9', NULL, '2025-03-01', 4)"));
    db.exec(
        QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1) VALUES "
                       "(10, 2024, 1, 4, 'P9', '', '2025-02-01', 8)"));
    TDMEstoque(nullptr, job(db));
    EXPECT_EQ(lote(db, 10, "P9", "LX")->validade.toDate(), duasDatas ? QDate(2025, 1, 1) : QDate(2025, 6, 1));
    EXPECT_DOUBLE_EQ(lote(db, 10, "P9", "LX")->entrada, duasDatas ? 3 : 1);
    EXPECT_EQ(lote(db, 10, "P9", "000000000000")->validade.toDate(), QDate(2025, 2, 1));
    EXPECT_DOUBLE_EQ(lote(db, 10, "P9", "000000000000")->entrada, 12);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE")).toInt(), 2);
  }
}

// The set-based rebuild the bench measures against leaves the same totals.
TEST(RecalculationEdges, SetBasedRebuildLeavesTheSameTotals) {
  TestDatabase worker, setBased;
  for (TestDatabase *db : {&worker, &setBased}) loadFixture(*db);
  TDMEstoque(nullptr, job(worker));
  QString sql = readFile(QStringLiteral(URE_SOURCE_DIR "/scripts/rebuild.sql"));
  sql.remove(QRegularExpression(QStringLiteral("^--[^\n]*\n"), QRegularExpression::MultilineOption));
  setBased.exec(sql.replace(QStringLiteral("@UNIDADE@"), QStringLiteral("10")));
  EXPECT_EQ(stockRows(setBased).toStdString(), stockRows(worker).toStdString());
  EXPECT_EQ(setBased.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt(),
            worker.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 10")).toInt());
}

// A unit without totals whose products are created several to a statement: products
// with one to nine batches (more than one statement takes for one product), with and
// without dosage texts and expiry dates, some with entries only, some with exits only;
// a table default for the dosage text. Every row is as the set-based rebuild leaves it,
// the default where the movement gives no text.
TEST(RecalculationEdges, ProductsCreatedTogetherGetTheRowsEachGetsAlone) {
  TestDatabase worker, setBased;
  for (TestDatabase *db : {&worker, &setBased}) {
    db->exec(QStringLiteral("ALTER TABLE LOTE_UNIDADE ALTER POSOLOGIA SET DEFAULT 'ver bula'"));
    db->exec(
        QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                       "VALUES (10, 2024, 1, '2024-03-01', 'S', 'N')"));
    db->exec(
        QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) "
                       "VALUES (10, 2024, 2, '2024-03-05', 'N', 'S')"));
    int item = 0;
    for (int p = 0; p < 21; ++p) {
      for (int l = 0; l <= p % 9; ++l) {
        const bool saida = p % 5 == 4 || (l % 3 == 2);  // exits only for every fifth product
        db->exec(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, "
                                "VAUN1, VATO1, QUAN2, POSOLOGIA) VALUES (10, 2024, %1, %2, 'Q%3', %4, %5, %6, %7, %8, "
                                "%9, %10)")
                     .arg(saida ? 2 : 1)
                     .arg(++item)
                     .arg(p, 2, 10, QLatin1Char('0'))
                     .arg(l == 0 && p % 2 ? QStringLiteral("NULL") : QStringLiteral("'B%1'").arg(l))
                     .arg(l % 2 ? QStringLiteral("'2026-0%1-15'").arg(l % 9 + 1) : QStringLiteral("NULL"))
                     .arg(saida ? 0 : l + 1.25)
                     .arg(saida ? 0 : 2)
                     .arg(saida ? 0 : 2 * (l + 1.25))
                     .arg(saida ? l + 0.5 : 0)
                     .arg(p % 3 == 0 ? QStringLiteral("'%1 cp ao dia'").arg(l + 1) : QStringLiteral("NULL")));
        if (p % 5 == 4) continue;
        if (saida) {  // and an entry into the same batch
          db->exec(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, "
                                  "VATO1) VALUES (10, 2024, 1, %1, 'Q%2', 'B%3', 9, 1, 9)")
                       .arg(++item)
                       .arg(p, 2, 10, QLatin1Char('0'))
                       .arg(l));
        }
      }
    }
  }
  TDMEstoque(nullptr, job(worker));
  QString sql = readFile(QStringLiteral(URE_SOURCE_DIR "/scripts/rebuild.sql"));
  sql.remove(QRegularExpression(QStringLiteral("^--[^\n]*\n"), QRegularExpression::MultilineOption));
  setBased.exec(sql.replace(QStringLiteral("@UNIDADE@"), QStringLiteral("10")));
  auto validades = [](TestDatabase &db) {
    QString out;
    plat::Dataset l = db.query(QStringLiteral("SELECT CADPRO, LOTE, VALIDADE FROM LOTE_UNIDADE ORDER BY CADPRO, LOTE"));
    for (l.first(); !l.eof(); l.next())
      out += l.asText(0) + QLatin1Char(' ') + l.asText(1) + QLatin1Char(' ') +
             l.value(2).toDate().toString(Qt::ISODate) + QLatin1Char('\n');
    return out;
  };
  EXPECT_EQ(stockRows(setBased).toStdString(), stockRows(worker).toStdString());
  EXPECT_EQ(validades(setBased).toStdString(), validades(worker).toStdString());
  EXPECT_EQ(worker.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE")).toInt(), 96);
  EXPECT_GT(worker.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE POSOLOGIA = 'ver bula'")).toInt(), 0);
  EXPECT_GT(
      worker.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE POSOLOGIA LIKE '%cp ao dia'")).toInt(), 0);
}

// The fixture unit, a transaction of the test's own that holds rows, and the job run
// with a lock timeout of one second.
class RecalculationLocks : public ::testing::Test {
 protected:
  void SetUp() override { loadFixture(db); }
  void hold(const char *sql) {
    holder.startTransaction();
    holder.execSQL(QString::fromUtf8(sql));
  }
  void runJob() {
    pDMEstoque p = job(db);
    p._Conexao = params;
    TDMEstoque(nullptr, p);
  }

  TestDatabase db;
  plat::Connection holder{db.params()};
  const plat::ConnectionParams params = withLockTimeout(db, 1);
};

// A row another transaction holds: that product waits at most the lock timeout, keeps
// its totals from before, and is reported; every other product is rebuilt. No
// attachment of the job stays behind.
TEST_F(RecalculationLocks, LockedProductTimesOutAndKeepsItsTotals) {
  hold("UPDATE ESTOQUE SET QUAN1 = QUAN1 WHERE CD_UNIDADE = 10 AND CADPRO = 'P1'");
  try {
    runJob();
    FAIL() << "the job should report the locked product";
  } catch (const EstoqueError &e) {
    EXPECT_NE(std::string(e.what()).find("1 produto(s) da unidade 10; primeiro: P1"), std::string::npos) << e.what();
  }
  holder.rollback();
  expectTotais(db, 10, "P1", {999, 999, 999, 999});
  EXPECT_DOUBLE_EQ(lote(db, 10, "P1", "L1")->entrada, 77);
  expectTotais(db, 10, "P5", {250003.3, 0, 250003.3, 1});
  expectTotais(db, 10, "P8", {0, 0, 0, 0});
  holder.close();
  EXPECT_EQ(attachmentsOf(db), 0);
}

// A reset step that meets a locked row (an ITENS line whose placeholder batch code it
// writes) fails the job and says why.
TEST_F(RecalculationLocks, LockedRowInTheResetFailsTheJobPlainly) {
  hold("UPDATE ITENS SET LOTE = LOTE WHERE CD_UNIDADE = 10 AND CADPRO = 'P6'");
  try {
    runJob();
    ADD_FAILURE() << "the job should have failed";
  } catch (const plat::AggregateError &e) {
    ASSERT_EQ(e.messages().size(), 1u);
    EXPECT_NE(e.messages()[0].find("bloqueada por outra transação"), std::string::npos) << e.messages()[0];
  }
  holder.rollback();
  expectTotais(db, 10, "P1", {999, 999, 999, 999});
}

// A missing row whose creation waits for a row another transaction holds (a trigger of
// the table): that product waits at most the lock timeout and is left without rows; the
// others are rebuilt. Released, the next job creates it.
TEST_F(RecalculationLocks, MissingRowWhoseCreationWaitsTimesOutAlone) {
  db.exec(QStringLiteral("CREATE TABLE TRAVA (ID INTEGER)"));
  db.exec(QStringLiteral("INSERT INTO TRAVA VALUES (1)"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_TRAVA FOR ESTOQUE BEFORE INSERT AS BEGIN "
                     "IF (NEW.CADPRO = 'P2') THEN UPDATE TRAVA SET ID = ID; END"));
  hold("UPDATE TRAVA SET ID = ID");
  try {
    runJob();
    ADD_FAILURE() << "the job should have failed";
  } catch (const EstoqueError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("1 produto(s) da unidade 10; primeiro: P2"), std::string::npos) << m;
    EXPECT_NE(m.find("bloqueadas por outra transação"), std::string::npos) << m;
  }
  holder.rollback();
  EXPECT_FALSE(estoque(db, 10, "P2").has_value());
  EXPECT_FALSE(lote(db, 10, "P2", "L9").has_value());
  expectTotais(db, 10, "P1", {15.5, 3.3, 36, 2.3226});
  runJob();
  ASSERT_TRUE(estoque(db, 10, "P2").has_value());
}

// A second job for a unit whose recalculation is running is refused before it changes
// anything; the first ends with exact totals.
TEST_F(RecalculationLocks, SecondJobOnTheSameUnitIsRefused) {
  TTravaUnidade primeiro(db.params(), 10);
  try {
    TDMEstoque estoque(nullptr, job(db));
    FAIL() << "the second job should have been refused";
  } catch (const plat::Error &e) {
    EXPECT_EQ(e.kind(), plat::ErrorKind::Refused);
    EXPECT_NE(std::string(e.what()).find("outro recálculo do estoque da unidade 10"), std::string::npos) << e.what();
  }
  expectTotais(db, 10, "P1", {999, 999, 999, 999});
  TDMEstoque(nullptr, job(db, 20));  // another unit is not held
  expectTotais(db, 20, "P1", {40, 0, 40, 1});
}

// A server restart drops the guard's attachment with the job's others. Taken again once
// the server is back, it refuses a second job as before; when another job took the unit
// meanwhile, taking it again gives way to that job.
TEST_F(RecalculationLocks, AGuardLostWithItsAttachmentIsTakenAgainOrGivesWay) {
  const auto derruba = [this] {
    db.exec(
        QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID IN (SELECT MON$ATTACHMENT_ID FROM "
                       "MON$CONTEXT_VARIABLES WHERE MON$VARIABLE_NAME = 'URE_RECALCULO_ESTOQUE')"));
  };
  TTravaUnidade guarda(db.params(), 10);
  derruba();
  guarda.Retoma();
  EXPECT_THROW(TTravaUnidade(db.params(), 10), UnidadeOcupada);
  derruba();
  TTravaUnidade outro(db.params(), 10);
  EXPECT_THROW(guarda.Retoma(), UnidadeOcupada);
}

// A worker process started while another job holds the unit is refused at once, before
// it writes anything: the row stays the other job's (none here), its status and summary
// say why, and no total changes. Released, the next worker rebuilds the unit.
TEST(RecalculationProcess, WorkerIsRefusedWhileAnotherJobHoldsTheUnit) {
  TestDatabase db;
  loadFixture(db);
  {
    TTravaUnidade outro(db.params(), 10);
    const Saida saida = runWorker(db);
    EXPECT_EQ(saida.status, 4);
    EXPECT_TRUE(saida.err.contains(QStringLiteral("recusado: outro recálculo do estoque da unidade 10")))
        << saida.err.toStdString();
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
    expectTotais(db, 10, "P1", {999, 999, 999, 999});
  }
  runWorker(db);
  expectUnit10Rebuilt(db);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("TERMINOU"));
  EXPECT_EQ(attachmentsOf(db), 0);
}

namespace {

// Each product's rows, as text, keyed by product.
QHash<QString, QString> rowsByProduct(TestDatabase &db) {
  QHash<QString, QString> out;
  for (const QString &line : stockRows(db, 1).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    out[line.section(QLatin1Char(' '), 1, 1)] += line + QLatin1Char('\n');
  }
  return out;
}

// Counts the products whose rows are all as they were before the job (`antes`) or all as
// the job leaves them (`depois`); any other product is a half-applied one, and fails.
void contaAntesEDepois(TestDatabase &db, const QHash<QString, QString> &before, const QHash<QString, QString> &after,
                       int &antes, int &depois) {
  const QHash<QString, QString> now = rowsByProduct(db);
  ASSERT_EQ(now.size(), after.size());
  for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
    if (it.value() == before.value(it.key()))
      ++antes;
    else if (it.value() == after.value(it.key()))
      ++depois;
    else
      ADD_FAILURE() << "half-applied product:\n" << it.value().toStdString();
  }
}

}  // namespace

// A worker killed with SIGKILL, once while it resets and once while it applies (one
// product held by another transaction, so the apply is caught in the middle), leaves
// every product with all its rows as they were before the job or as the job leaves
// them; a rerun then leaves the exact totals.
TEST(RecalculationProcess, KilledWorkerLeavesEveryProductBeforeOrAfter) {
  constexpr int kProdutos = 1500;
  TestDatabase reference;
  loadGenerated(reference, kProdutos, 30000);
  TDMEstoque(nullptr, job(reference, 1));
  const QHash<QString, QString> after = rowsByProduct(reference);

  for (bool noMeio : {false, true}) {
    SCOPED_TRACE(noMeio ? "killed in the apply" : "killed in the reset");
    TestDatabase db;
    loadGenerated(db, kProdutos, 30000);
    TDMEstoque(nullptr, job(db, 1));  // the rows exist; now make every total stale
    db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 7, QUAN2 = 7, VATO1 = 7, VATO4 = 7"));
    db.exec(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = 7, QSAIDA = 7"));
    const QHash<QString, QString> before = rowsByProduct(db);

    plat::Connection holder(db.params());
    if (noMeio) {
      holder.startTransaction();
      holder.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 WHERE CADPRO = '0000750'"));
    }
    QProcess worker;
    startWorker(worker, db, 1);
    auto rebuilt = [&] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE QUAN1 <> 7")).toInt(); };
    auto started = [&] {
      return db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES WHERE MENSAGEM = 'INICIOU'")).toInt() > 0;
    };
    ASSERT_TRUE(noMeio ? waitUntil([&] { return rebuilt() >= 500; }, std::chrono::seconds(120))
                       : waitUntil(started, std::chrono::seconds(60)));
    ASSERT_EQ(worker.state(), QProcess::Running);
    kill(static_cast<pid_t>(worker.processId()), SIGKILL);
    ASSERT_TRUE(worker.waitForFinished(60000));
    holder.rollback();
    holder.close();
    // The server may still be working through what the dead worker had sent (a commit
    // of its last run, say) until it drops its attachments: only then is the state final.
    ASSERT_TRUE(waitUntil([&] { return attachmentsOf(db) == 0; }, std::chrono::seconds(120)));

    int antes = 0, depois = 0;
    contaAntesEDepois(db, before, after, antes, depois);
    if (noMeio) {
      EXPECT_GT(depois, 0);
      EXPECT_GT(antes, 0);  // the held product at least
    } else {
      EXPECT_EQ(depois, 0);
    }

    QProcess rerun;
    startWorker(rerun, db, 1);
    ASSERT_TRUE(rerun.waitForFinished(300000));
    EXPECT_EQ(rowsByProduct(db), after);
  }
}

// SIGTERM in the middle of the apply (one product held by another transaction) is a
// close request: no new product starts, those in flight commit or roll back, the row
// says "O processo foi interrompido no servidor", the status is 1, every product is
// before or after; a rerun then leaves the exact totals.
TEST(RecalculationProcess, TerminatedWorkerStopsCleanlyAndSaysSo) {
  constexpr int kProdutos = 1500;
  TestDatabase reference, db;
  for (TestDatabase *d : {&reference, &db}) loadGenerated(*d, kProdutos, 30000);
  TDMEstoque(nullptr, job(reference, 1));
  const QHash<QString, QString> after = rowsByProduct(reference);
  TDMEstoque(nullptr, job(db, 1));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 7, QUAN2 = 7, VATO1 = 7, VATO4 = 7"));
  db.exec(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = 7, QSAIDA = 7"));
  const QHash<QString, QString> before = rowsByProduct(db);

  plat::Connection holder(db.params());
  holder.startTransaction();
  holder.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 WHERE CADPRO = '0000750'"));
  QProcess worker;
  startWorker(worker, db, 1);
  ASSERT_TRUE(waitUntil(
      [&] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE QUAN1 <> 7")).toInt() >= 500; },
      std::chrono::seconds(120)));
  ASSERT_EQ(worker.state(), QProcess::Running);
  QElapsedTimer t;
  t.start();
  kill(static_cast<pid_t>(worker.processId()), SIGTERM);
  ASSERT_TRUE(worker.waitForFinished(60000));
  EXPECT_LT(t.elapsed(), 10000);  // ends within seconds, not at the end of the lock wait
  holder.rollback();
  EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(worker.exitCode(), 1);
  const QString err = QString::fromUtf8(worker.readAllStandardError());
  EXPECT_TRUE(err.endsWith(QStringLiteral("urederer: desfecho: INTERROMPIDO (status 1)\n"))) << err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("O processo foi interrompido no servidor"));

  int antes = 0, depois = 0;
  contaAntesEDepois(db, before, after, antes, depois);
  EXPECT_GE(depois, 500);
  EXPECT_GT(antes, 0);  // the held product at least

  QProcess rerun;
  startWorker(rerun, db, 1);
  ASSERT_TRUE(rerun.waitForFinished(300000));
  EXPECT_EQ(rerun.exitCode(), 0);
  EXPECT_EQ(rowsByProduct(db), after);
}

// A stop that comes while a statement has been on the server for longer than the
// stop's grace (a long step of a large unit) cancels it, and gives it time to end,
// before taking the server for one that does not answer: the stop ends as any other,
// its row written. Here the statement is the apply's first insert, held on the server.
TEST(RecalculationProcess, AStopDuringALongStatementCancelsItAndWritesTheRow) {
  TestDatabase db;
  loadFixture(db);
  QProcess worker;
  ASSERT_TRUE(startWorkerHeldAtFirstInsert(worker, db, 10));
  // Not what decides the outcome: the held insert only has to have run for longer than
  // the grace when the stop comes.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(static_cast<pid_t>(worker.processId()), SIGTERM);
  ASSERT_TRUE(worker.waitForFinished(60000));
  const QString err = QString::fromUtf8(worker.readAllStandardError());
  EXPECT_EQ(worker.exitCode(), 1) << err.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("não respondeu"))) << err.toStdString();
  EXPECT_TRUE(err.endsWith(QStringLiteral("urederer: desfecho: INTERROMPIDO (status 1)\n"))) << err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("O processo foi interrompido no servidor"));
}

// Ctrl-Z on a job run from a terminal (SIGTSTP) while it writes: stopped there, it would
// hold the rows of the products it is writing, and the counters would wait for as long
// as it stayed stopped. It goes on instead, says so, and ends as it would have. The
// write is held on the server when the signal comes; the line on standard error shows
// the signal was taken (a stopped process writes nothing), and then the write goes on.
TEST(RecalculationProcess, CtrlZDoesNotSuspendAJobThatWrites) {
  TestDatabase db;
  loadFixture(db);
  QProcess worker;
  ASSERT_TRUE(startWorkerHeldAtFirstInsert(worker, db, 10));
  kill(static_cast<pid_t>(worker.processId()), SIGTSTP);
  QString err;
  worker.setReadChannel(QProcess::StandardError);
  const bool recusou = waitUntil(
      [&] {
        worker.waitForReadyRead(20);
        err += QString::fromUtf8(worker.readAllStandardError());
        return err.contains(QStringLiteral("o trabalho não se suspende (Ctrl-Z, SIGTSTP)"));
      },
      std::chrono::seconds(60));
  liberaRetencao(db);
  if (!recusou) kill(static_cast<pid_t>(worker.processId()), SIGCONT);
  ASSERT_TRUE(recusou) << "stopped: " << err.toStdString();
  ASSERT_TRUE(worker.waitForFinished(120000));
  err += QString::fromUtf8(worker.readAllStandardError());
  EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(worker.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("TERMINOU"));
}

// The job's connections leave the old record versions they meet to the launching
// system's transactions and the server's collector: cleaning them under the counters'
// updates is what kept a dispensing waiting on the job's reads. Seen from another
// client while the apply's first insert is held on the server, none of the worker's
// attachments collects garbage, and the job then ends as it would have.
TEST(RecalculationProcess, TheJobsConnectionsLeaveGarbageCollectionToOthers) {
  TestDatabase db;
  loadFixture(db);
  QProcess worker;
  ASSERT_TRUE(startWorkerHeldAtFirstInsert(worker, db, 10));
  const QString deles =
      QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = %1").arg(worker.processId());
  const int todas = db.scalar(deles).toInt();
  const int coletam = db.scalar(deles + QStringLiteral(" AND MON$GARBAGE_COLLECTION = 1")).toInt();
  liberaRetencao(db);
  ASSERT_TRUE(worker.waitForFinished(120000));
  EXPECT_GE(todas, 2);  // the unit's lock and the held apply, at least
  EXPECT_EQ(coletam, 0);
  EXPECT_EQ(worker.exitCode(), 0) << worker.readAllStandardError().toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("TERMINOU"));
}

// A statement the server does not interrupt on its cancel (a large sort does that) while
// the server answers everyone else: the stop cuts that statement's connection a second
// after its cancel, but does not take the server for a silent one: the row is written.
// Here the statement is the apply's first insert, whose trigger waits on an external
// data source that never answers (the server does not cancel that wait).
TEST(RecalculationProcess, AStopWhoseStatementIgnoresTheCancelStillWritesTheRow) {
  TestDatabase db;
  loadFixture(db);
  auto surda = std::make_unique<testing_support::Retransmissor>();
  ASSERT_NE(surda->porta(), 0);
  surda->Cala();  // accepts and never answers
  retemInsercaoSurda(db, surda->conexao(db.path()));
  QProcess worker;
  startWorker(worker, db, 10);
  ASSERT_TRUE(waitUntil([&] { return retida(db); }, std::chrono::seconds(60)));
  QElapsedTimer t;
  t.start();
  kill(static_cast<pid_t>(worker.processId()), SIGTERM);
  ASSERT_TRUE(worker.waitForFinished(60000));
  const qint64 ms = t.elapsed();
  const QString err = QString::fromUtf8(worker.readAllStandardError());
  surda.reset();  // the external wait fails: the server lets the statement go
  EXPECT_EQ(worker.exitCode(), 1) << err.toStdString();
  EXPECT_LT(ms, 10000) << err.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("não respondeu"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("não parou com o pedido de parada"))) << err.toStdString();
  EXPECT_TRUE(err.endsWith(QStringLiteral("urederer: desfecho: INTERROMPIDO (status 1)\n"))) << err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("O processo foi interrompido no servidor"));
}

// Two workers started together on one unit: the totals end exact, or as they were when
// both refused. (The guard that refuses the second is held to account by the tests
// above; this one holds the outcome, which per-row totals written whole would keep
// exact even without it.)
TEST(RecalculationProcess, TwoWorkersAtOnceNeverCorruptTheTotals) {
  TestDatabase reference, db;
  for (TestDatabase *d : {&reference, &db}) loadGenerated(*d, 1500, 30000);
  TDMEstoque(nullptr, job(reference, 1));
  TDMEstoque(nullptr, job(db, 1));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 7, QUAN2 = 7, VATO1 = 7, VATO4 = 7"));
  db.exec(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = 7, QSAIDA = 7"));
  const QHash<QString, QString> before = rowsByProduct(db);

  QProcess a, b;
  startWorker(a, db, 1);
  startWorker(b, db, 1);
  ASSERT_TRUE(a.waitForFinished(300000));
  ASSERT_TRUE(b.waitForFinished(300000));
  const QHash<QString, QString> now = rowsByProduct(db);
  if (now != before) {
    EXPECT_EQ(now, rowsByProduct(reference));
  }
  EXPECT_EQ(attachmentsOf(db), 0);
}

namespace {

// A unit whose apply can be held on the server: 1500 generated products with their rows
// exact, then every ESTOQUE row drifted (QUAN1 = 777777); or, `semTotais`, the same unit
// without any row yet, whose products the apply creates several to a statement. The
// writes that rebuild a drifted row (or create a product's row) are counted; those whose
// number is in `paradas` ("50, 150") mark MARCA with their attachment (in a transaction
// of their own, so the test sees it at once) and then keep their statement running
// until G_LIBERA is raised.
void preparaAplicacaoRetida(TestDatabase &db, const QString &paradas, bool semTotais = false) {
  loadGenerated(db, 1500, 30000);
  if (!semTotais) {
    TDMEstoque(nullptr, job(db, 1));
    db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 777777 WHERE CD_UNIDADE = 1"));
  }
  db.exec(QStringLiteral("CREATE TABLE MARCA (CONEXAO BIGINT)"));
  db.exec(QStringLiteral("CREATE SEQUENCE G_CONTA"));
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  db.exec(QStringLiteral("CREATE TRIGGER T_RETEM FOR ESTOQUE BEFORE %2 AS DECLARE N BIGINT; BEGIN "
                         "IF (%3) THEN BEGIN "
                         "N = GEN_ID(G_CONTA, 1); "  // once: IN would draw it once per value
                         "IF (N IN (%1)) THEN BEGIN "
                         "IN AUTONOMOUS TRANSACTION DO INSERT INTO MARCA VALUES (CURRENT_CONNECTION); "
                         "WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END "
                         "END END END")
              .arg(paradas)
              .arg(semTotais ? QStringLiteral("INSERT") : QStringLiteral("UPDATE"))
              .arg(semTotais ? QStringLiteral("1 = 1") : QStringLiteral("OLD.QUAN1 = 777777 AND NEW.QUAN1 <> 777777")));
}

int marcas(TestDatabase &db) { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM MARCA")).toInt(); }
void libera(TestDatabase &db) { db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE")); }

// The products whose rows the database shows rebuilt: a drifted ESTOQUE row written,
// plus those with batch rows only (equal, so applied without a write).
int produtosReconstruidos(TestDatabase &db) {
  return db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND QUAN1 <> 777777")).toInt() +
         db.scalar(
               QStringLiteral("SELECT COUNT(DISTINCT CADPRO) FROM LOTE_UNIDADE L WHERE CD_UNIDADE = 1 AND "
                              "NOT EXISTS (SELECT 1 FROM ESTOQUE E WHERE E.CD_UNIDADE = 1 AND E.CADPRO = L.CADPRO)"))
             .toInt();
}

// "produtos: N aplicados, M com falha, de T" of the summary: N, M, T (-1 when absent).
std::array<int, 3> produtosDoResumo(const QString &err) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("produtos: (\\d+) aplicados, (\\d+) com falha, de (\\d+)")).match(err);
  if (!m.hasMatch()) return {-1, -1, -1};
  return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

}  // namespace

// The connection of an applier is lost in the middle of its run: its attachment killed
// while its statement runs on the server, or between two statements (the worker stopped
// meanwhile, so that its next statement is the first to find the attachment gone), or
// every connection of the worker cut at once and the next logins refused, as a server
// restart does; on drifted rows and on a unit without totals (the lost statement then
// creates several products).
//   - With URE_SERVER_RETURN_TIMEOUT=0 (no wait for the server): every product of a lost
//     run is failed, none is counted as applied: the summary's applied count is what the
//     database shows rebuilt, and the status is 1.
//   - By default, a pause: once a login succeeds again, the lost run's products are
//     written again by the redo, under their rows' versions: the job ends well, every
//     product rebuilt, and the summary says what was applied again and, for the
//     restart, how long the server was away.
TEST(RecalculationProcess, ApplierConnectionLostMidRunIsAPauseOrCountsOnlyWhatCommitted) {
  enum class Perda { NoComando, EntreComandos, TodasCortadas };
  for (const bool espera : {false, true})
    for (const bool semTotais : {false, true})
      for (Perda perda : {Perda::NoComando, Perda::EntreComandos, Perda::TodasCortadas}) {
        SCOPED_TRACE(perda == Perda::NoComando       ? "killed inside a statement"
                     : perda == Perda::EntreComandos ? "killed between statements"
                                                     : "every connection cut, the next logins refused");
        SCOPED_TRACE(semTotais ? "a unit without totals, its products created several to a statement" : "drifted rows");
        SCOPED_TRACE(espera ? "waiting for the server" : "URE_SERVER_RETURN_TIMEOUT=0");
        TestDatabase db;
        preparaAplicacaoRetida(db, QStringLiteral("50"), semTotais);
        testing_support::Retransmissor rede;
        ASSERT_NE(rede.porta(), 0);
        QProcessEnvironment env;
        env.insert(QStringLiteral("URE_POOL_THREADS"), QStringLiteral("1"));  // the 50th write is mid-run
        if (!espera) env.insert(QStringLiteral("URE_SERVER_RETURN_TIMEOUT"), QStringLiteral("0"));
        QProcess worker;
        startWorker(worker, db, 1, env, perda == Perda::TodasCortadas ? rede.conexao(db.path()) : QString());
        ASSERT_TRUE(waitUntil([&] { return marcas(db) == 1; }, std::chrono::seconds(120)));
        const QString conexao = db.scalar(QStringLiteral("SELECT CONEXAO FROM MARCA")).toString();
        const pid_t pid = static_cast<pid_t>(worker.processId());
        if (perda == Perda::EntreComandos) {
          kill(pid, SIGSTOP);
          libera(db);  // the held write ends on the server; its answer waits for the worker
          ASSERT_TRUE(waitUntil(
              [&] {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = %1 "
                                                "AND MON$STATE = 1")
                                     .arg(conexao))
                           .toInt() == 0;
              },
              std::chrono::seconds(60)));
        }
        if (perda == Perda::TodasCortadas && espera)
          rede.Reinicia(std::chrono::milliseconds(1500));
        else if (perda == Perda::TodasCortadas)
          rede.Corta(0);
        else
          db.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(conexao));
        if (perda == Perda::EntreComandos) kill(pid, SIGCONT);
        libera(db);
        ASSERT_TRUE(worker.waitForFinished(300000));
        const QString err = QString::fromUtf8(worker.readAllStandardError());
        const auto [aplicados, falhas, total] = produtosDoResumo(err);
        // The server may still be undoing what the lost attachments left: only then is the
        // state final.
        ASSERT_TRUE(waitUntil([&] { return attachmentsOf(db) == 0; }, std::chrono::seconds(120)));
        EXPECT_EQ(aplicados + falhas, total);
        if (!espera) {
          EXPECT_EQ(worker.exitCode(), 1) << err.toStdString();
          EXPECT_EQ(aplicados, produtosReconstruidos(db)) << err.toStdString();
          // The lost run: the held product and those written since the run's last commit
          // (a run commits once it has held rows for 100 ms, so how many varies).
          EXPECT_GE(falhas, 1);
          continue;
        }
        EXPECT_EQ(worker.exitCode(), 0) << err.toStdString();
        EXPECT_EQ(falhas, 0) << err.toStdString();
        EXPECT_EQ(produtosReconstruidos(db), total) << err.toStdString();
        EXPECT_TRUE(
            err.contains(QStringLiteral("produtos aplicados de novo por terem perdido a transação com o "
                                        "servidor: ")))
            << err.toStdString();
        if (perda == Perda::TodasCortadas) {
          EXPECT_TRUE(err.contains(QStringLiteral("o trabalho seguiu quando ele voltou"))) << err.toStdString();
          EXPECT_GT(rede.Recusadas(), 0);
        }
      }
}

// SIGTERM while both appliers are held on the server (updating drifted rows, or creating
// a unit's products several to a statement): their statements are cancelled,
// no other product starts, the status is 1.
TEST(RecalculationProcess, StopDuringTheApplyStartsNoOtherProduct) {
  for (const bool semTotais : {false, true}) {
    SCOPED_TRACE(semTotais ? "a unit without totals" : "drifted rows");
    TestDatabase db;
    preparaAplicacaoRetida(db, QStringLiteral("50, 150"), semTotais);
    QProcessEnvironment env;
    env.insert(QStringLiteral("URE_POOL_THREADS"), QStringLiteral("2"));
    QProcess worker;
    startWorker(worker, db, 1, env);
    ASSERT_TRUE(waitUntil([&] { return marcas(db) == 2; }, std::chrono::seconds(120)));
    QElapsedTimer t;
    t.start();
    kill(static_cast<pid_t>(worker.processId()), SIGTERM);
    ASSERT_TRUE(worker.waitForFinished(60000));
    EXPECT_LT(t.elapsed(), 10000);
    libera(db);
    EXPECT_EQ(worker.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(worker.exitCode(), 1);
    const QString err = QString::fromUtf8(worker.readAllStandardError());
    EXPECT_TRUE(err.endsWith(QStringLiteral("urederer: desfecho: INTERROMPIDO (status 1)\n"))) << err.toStdString();
    // At most the 148 writes made before both were held.
    EXPECT_LE(
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND QUAN1 <> 777777")).toInt(),
        148);
  }
}

// A second worker started while the first is in the middle of its apply is refused: the
// unit stays held for the whole job, not only while it is checked.
TEST(RecalculationProcess, SecondWorkerIsRefusedWhileTheFirstApplies) {
  TestDatabase db;
  preparaAplicacaoRetida(db, QStringLiteral("50"));
  QProcess primeiro, segundo;
  startWorker(primeiro, db, 1);
  ASSERT_TRUE(waitUntil([&] { return marcas(db) == 1; }, std::chrono::seconds(120)));
  startWorker(segundo, db, 1);
  const bool segundoTerminou = segundo.waitForFinished(60000);
  libera(db);
  ASSERT_TRUE(segundoTerminou || segundo.waitForFinished(300000));
  EXPECT_TRUE(segundoTerminou) << "the second worker ran beside the first";
  const QString err = QString::fromUtf8(segundo.readAllStandardError());
  EXPECT_NE(segundo.exitCode(), 0);
  EXPECT_TRUE(err.contains(QStringLiteral("outro recálculo do estoque da unidade 1"))) << err.toStdString();
  ASSERT_TRUE(primeiro.waitForFinished(300000));
  EXPECT_EQ(primeiro.exitCode(), 0) << primeiro.readAllStandardError().toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE QUAN1 = 777777")).toInt(), 0);
}
