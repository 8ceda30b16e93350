// The recalculation beside a unit that keeps working: movements recorded by another
// client while the job runs are never lost, a row another transaction holds is waited
// for, a unit whose totals are exact is left untouched, and every changed value is said.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <algorithm>
#include <csignal>

#include "db/Connection.h"
#include "stock/uDMEstoque.h"
#include "stock/unit/Carga.h"
#include "stock/unit/Colunas.h"
#include "stock/unit/Criacoes.h"
#include "stock/unit/Gravado.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"
#include "support/Estoque.h"
#include "support/Retransmissor.h"
#include "support/TestDatabase.h"
#include "support/Trabalho.h"

using testing_support::TestDatabase;
using testing_support::trabalho;
using namespace testing_support::estoque;

namespace {

// The worker on unit 1 with a changes folder; its outcome and the lines of its one
// changes file (header first).
Fim comMudancas(TestDatabase &db, QStringList &linhas) {
  QTemporaryDir pasta;
  QProcess worker;
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_CHANGES_DIR"), pasta.path());
  startWorker(worker, db, 1, env);
  const Fim r = espera(worker);
  const QStringList arquivos = QDir(pasta.path()).entryList({QStringLiteral("*.csv")});
  EXPECT_EQ(arquivos.size(), 1);
  if (arquivos.size() == 1) {
    linhas = readFile(QDir(pasta.path()).filePath(arquivos[0])).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  return r;
}

// A full rebuild of unit 1 from every line now present changes no total: the job left
// each one exact.
void expectARebuildChangesNothing(TestDatabase &db) {
  const QString depois = stockRows(db, 1);
  TControleJob controle;
  TDMEstoque(nullptr, trabalho(db), &controle);
  EXPECT_EQ(stockRows(db, 1).toStdString(), depois.toStdString());
  EXPECT_EQ(controle.Mudancas().Total(TRegistroMudancas::Estoque).alteradas, 0);
  EXPECT_EQ(controle.Mudancas().Total(TRegistroMudancas::Lote).alteradas, 0);
}

QString linhaDoMonitor(TestDatabase &db) {
  return db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString();
}

// A transaction of another client holding a product's ESTOQUE row.
class Trava {
 public:
  Trava(TestDatabase &db, const QString &cadpro) : conn_(db.params()) {
    conn_.startTransaction();
    conn_.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 WHERE CD_UNIDADE = 1 AND CADPRO = :P"),
                  {{QStringLiteral("P"), cadpro}});
  }
  void Solta() { conn_.rollback(); }

 private:
  plat::Connection conn_;
};

}  // namespace

// Two pharmacies record movements (each one transaction: the line and its totals)
// before, during and after the job; one product is held by a third client until more
// than a thousand movements were recorded while the worker ran, so that they fall in
// every phase. The job ends TERMINOU, and a full rebuild from every line then present
// changes no total: no movement was lost. Warm: the unit's rows exist, some drifted.
// Cold: the unit has no totals yet, and the pharmacies create the rows they miss, so the
// job's inserts and theirs meet. Each with and without an index on ITENS(CADPRO): the
// redo then meets its products' lines through the unit, its reads side by side.
class MovementsRecordedDuringTheJob : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(MovementsRecordedDuringTheJob, AreNotLost) {
  const auto [frio, semIndice] = GetParam();
  constexpr int kProdutos = 1000;
  TestDatabase db;
  loadGenerated(db, kProdutos, 40000);
  if (semIndice) db.exec(QStringLiteral("DROP INDEX IX_ITENS_CADPRO"));
  const QString retido = QStringLiteral("%1").arg(kProdutos - 1, 7, 10, QLatin1Char('0'));
  if (frio) {
    db.exec(
        QStringLiteral("INSERT INTO ESTOQUE (CD_UNIDADE, CADPRO, QUAN1, QUAN2) VALUES (1, '%1', 0, 0)").arg(retido));
  } else {
    TDMEstoque(nullptr, trabalho(db));  // the unit's rows exist and are exact
    // Drifted totals, so that the job writes products while movements come in.
    db.exec(
        QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND MOD(CAST(CADPRO AS INTEGER), "
                       "3) = 0"));
    db.exec(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + 2 WHERE CD_UNIDADE = 1 AND LOTE = 'L1'"));
  }
  Trava trava(db, retido);

  std::atomic<bool> fim{false};
  std::atomic<int> duranteOJob{0};
  std::atomic<bool> contando{false};
  auto farmacia = [&](int numero) {
    Farmacia f(db, kProdutos - 1, numero, frio);
    while (!fim.load()) {
      if (f.Registra() && contando.load()) ++duranteOJob;
    }
  };
  std::thread a(farmacia, 100000), b(farmacia, 200000);
  QProcess worker;
  contando = true;
  startWorker(worker, db, 1);
  ASSERT_TRUE(waitUntil([&] { return duranteOJob.load() >= 1000; }, std::chrono::seconds(240)));
  trava.Solta();
  const Fim r = espera(worker);
  contando = false;
  fim = true;
  a.join();
  b.join();

  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(linhaDoMonitor(db), QStringLiteral("TERMINOU"));
  EXPECT_GE(duranteOJob.load(), 1000);
  expectARebuildChangesNothing(db);
  EXPECT_TRUE(r.err.contains(QStringLiteral("produtos refeitos"))) << "the redo was not met: " << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BusyUnit, MovementsRecordedDuringTheJob,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto &info) {
                           return std::string(std::get<0>(info.param) ? "Cold" : "Warm") +
                                  (std::get<1>(info.param) ? "WithoutTheCodeIndex" : "");
                         });

// Another client holds one product's ESTOQUE row for 2 s at a time, commits, and takes
// it again: the product waits, is written, and the job ends TERMINOU.
TEST(BusyUnit, RowHeldTwoSecondsAtATimeIsWaitedForAndWritten) {
  TestDatabase db;
  loadGenerated(db, 200, 4000);
  TDMEstoque(nullptr, trabalho(db));
  const QString exato = stockRows(db, 1);
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000042'"));

  std::atomic<bool> fim{false};
  std::atomic<int> retencoes{0};
  std::thread cliente([&] {
    plat::Connection conn(db.params());
    while (!fim.load()) {
      try {
        conn.startTransaction();
        conn.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000042'"));
        ++retencoes;
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the client's own work
        conn.commit();
      } catch (const plat::DbError &) {
        conn.rollback();  // the job held the row meanwhile: take it again
      }
    }
  });
  ASSERT_TRUE(waitUntil([&] { return retencoes.load() > 0; }, std::chrono::seconds(30)));
  QProcess worker;
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("30"));
  startWorker(worker, db, 1, env);
  const Fim r = espera(worker);
  fim = true;
  cliente.join();
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(linhaDoMonitor(db), QStringLiteral("TERMINOU"));
  EXPECT_EQ(stockRows(db, 1).toStdString(), exato.toStdString());
}

// A second run on a unit whose totals are exact writes no row of the stock tables or of
// the movement lines (no record version newer than its start) and says 0 changed.
TEST(BusyUnit, SecondRunOnAnExactUnitWritesNothing) {
  TestDatabase db;
  loadGenerated(db, 300, 9000);
  TDMEstoque(nullptr, trabalho(db));
  const qlonglong inicio = db.scalar(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")).toLongLong();
  QStringList linhas;
  const Fim r = comMudancas(db, linhas);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("linhas alteradas: 0"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("ESTOQUE 0 alteradas, 300 inalteradas"))) << r.err.toStdString();
  // Every daily row from the snapshot's start on was compared and found equal.
  const int diarias = db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1")).toInt();
  EXPECT_GT(diarias, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("ESTOQUE_DIARIO 0 alteradas, %1 inalteradas").arg(diarias)))
      << r.err.toStdString();
  for (const char *tabela : {"ESTOQUE", "LOTE_UNIDADE", "ESTOQUE_DIARIO", "ITENS"}) {
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE RDB$RECORD_VERSION > %2")
                            .arg(QString::fromLatin1(tabela))
                            .arg(inicio))
                  .toInt(),
              0)
        << tabela;
  }
  EXPECT_EQ(linhas,
            QStringList{QStringLiteral("tabela;unidade;produto;lote;data;coluna;gravado;recalculado;transacao")});
}

// Each group of the apply reads its products' rows by a range of the primary keys, so
// the products must come in the order of their codes, whatever order the tables keep
// their rows in. A quiet unit whose rows lie in the reverse order of their codes, with a
// few products drifted: the drift is mended and no product is rebuilt a second time (a
// product missing from its group's read would look changed and be).
TEST(BusyUnit, RowsKeptOutOfOrderAreReadByTheirKeysAndNoProductIsRebuiltAgain) {
  TestDatabase db;
  loadGenerated(db, 300, 9000);
  TDMEstoque(nullptr, trabalho(db));
  const QString exato = stockRows(db, 1);
  const char *const estoque = "CADPRO, QUAN1, QUAN2, QUAN3, VATO1, VATO3, VATO4, VAUN1, VAUNVEN";
  const char *const lote = "CADPRO, LOTE, VALIDADE, QENTRADA, QSAIDA, POSOLOGIA";
  for (const auto &[tabela, colunas] : {std::pair{"ESTOQUE", estoque}, std::pair{"LOTE_UNIDADE", lote}}) {
    const QString t = QString::fromLatin1(tabela), c = QString::fromLatin1(colunas);
    db.exec(QStringLiteral("UPDATE %1 SET CD_UNIDADE = 2 WHERE CD_UNIDADE = 1").arg(t));
    db.exec(QStringLiteral("INSERT INTO %1 (CD_UNIDADE, %2) SELECT 1, %2 FROM %1 WHERE CD_UNIDADE = 2 "
                           "ORDER BY CADPRO DESC")
                .arg(t, c));
    db.exec(QStringLiteral("DELETE FROM %1 WHERE CD_UNIDADE = 2").arg(t));
  }
  ASSERT_GT(db.scalar(QStringLiteral("SELECT FIRST 1 CADPRO FROM ESTOQUE WHERE CD_UNIDADE = 1")).toString(),
            db.scalar(QStringLiteral("SELECT MIN(CADPRO) FROM ESTOQUE WHERE CD_UNIDADE = 1")).toString())
      << "the rows should be kept out of the order of their codes";
  db.exec(QStringLiteral(
      "UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND MOD(CAST(CADPRO AS INTEGER), 50) = 7"));
  TControleJob controle;
  TDMEstoque(nullptr, trabalho(db), &controle);
  EXPECT_EQ(stockRows(db, 1).toStdString(), exato.toStdString());
  EXPECT_EQ(controle.Refeitos(), 0);
  EXPECT_EQ(controle.Mudancas().Total(TRegistroMudancas::Estoque).alteradas, 6);
}

// What the redo reads for a few products is theirs alone, whatever the keys' statistics
// say (here never computed: the tables are filled after their keys are made, as after a
// bulk load). Each reader, given three of a 1,500-product unit's codes, makes the server
// read by index only a few times those products' own rows, never the unit's, and finds
// their lines by the lines' code index alone.
TEST(BusyUnit, AFewProductsAreReadByTheirCodesAloneByEveryReader) {
  TestDatabase db;
  loadGenerated(db, 1500, 30000);
  TDMEstoque(nullptr, trabalho(db));
  plat::Connection conn(db.params());
  const TColunas colunas = LeColunas(conn);
  const std::vector<QString> tres{QStringLiteral("0000007"), QStringLiteral("0000500"), QStringLiteral("0001499")};
  const auto contagem = [&](const QString &sql) { return db.scalar(sql).toLongLong(); };
  const long long linhas =
      contagem(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 1 AND CADPRO IN ('0000007', '0000500', "
                              "'0001499')"));
  const long long lotes = contagem(
      QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1 AND CADPRO IN ('0000007', '0000500', "
                     "'0001499')"));
  ASSERT_GT(linhas, 0);
  ASSERT_GT(lotes, 0);
  // The indexed record reads of the test's reading connection so far, by table.
  const auto lidas = [&](const char *tabela) {
    return contagem(
        QStringLiteral("SELECT COALESCE(SUM(R.MON$RECORD_IDX_READS), 0) FROM MON$TABLE_STATS T "
                       "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID "
                       "WHERE T.MON$STAT_GROUP = 1 AND T.MON$TABLE_NAME = '%1' AND T.MON$STAT_ID IN "
                       "(SELECT MON$STAT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %2)")
            .arg(QLatin1String(tabela))
            .arg(conn.query(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")).value(0).toLongLong()));
  };
  struct Leitor {
    const char *nome;
    const char *tabela;
    long long proprias;  // the products' own rows in that table
    std::function<void()> le;
  };
  TMovimento mov;
  TGravado gravado;
  const TSelecao so(tres, TAcessoLinhas::PeloCodigo);
  const std::vector<Leitor> leitores{
      {"stored rows, ESTOQUE", "ESTOQUE", 3, [&] { gravado = TGravado::Le(conn, 1, colunas, tres); }},
      {"stored rows, LOTE_UNIDADE", "LOTE_UNIDADE", lotes, [&] { gravado = TGravado::Le(conn, 1, colunas, tres); }},
      {"rows to create", "ITENS", linhas, [&] { CriacoesDasLinhas(conn, 1, gravado, &so); }},
      {"entries", "ITENS", linhas, [&] { Carrega(TCarga::Entradas, conn, 1, mov, &so); }},
      {"exits", "ITENS", linhas, [&] { Carrega(TCarga::Saidas, conn, 1, mov, &so); }},
      {"prices", "ITENS", linhas, [&] { Carrega(TCarga::Precos, conn, 1, mov, &so); }},
  };
  for (const Leitor &l : leitores) {
    const long long antes = lidas(l.tabela);
    l.le();
    const long long feitas = lidas(l.tabela) - antes;
    EXPECT_LE(feitas, 4 * l.proprias + 10)
        << l.nome << ": " << feitas << " indexed reads for " << l.proprias << " rows of its own";
  }
  // The lines are met through the index on their code alone. An index on the unit (the
  // lines' primary key starts with it) would have the server read every key of the
  // unit's lines as well: key pages, which record counts do not see, but the plan does.
  const std::vector<std::pair<const char *, std::function<QString(plat::SqlParamValues &)>>> linhasPorCodigo{
      {"rows to create", [&](plat::SqlParamValues &v) { return SqlDasCriacoes(&so, v); }},
      {"entries", [&](plat::SqlParamValues &v) { return SqlDaCarga(TCarga::Entradas, &so, v); }},
      {"exits", [&](plat::SqlParamValues &v) { return SqlDaCarga(TCarga::Saidas, &so, v); }},
      {"prices", [&](plat::SqlParamValues &v) { return SqlDaCarga(TCarga::Precos, &so, v); }},
  };
  for (const auto &[nome, sql] : linhasPorCodigo) {
    plat::SqlParamValues v{{QStringLiteral("U"), 1}};
    const QString texto = sql(v);
    const QString plano = conn.plan(texto, v);
    EXPECT_TRUE(plano.contains(QStringLiteral("IX_ITENS_CADPRO"))) << nome << ": " << plano.toStdString();
    EXPECT_FALSE(plano.contains(QStringLiteral("PK_ITENS"))) << nome << ": " << plano.toStdString();
  }
}

// The way to a few products' lines follows the catalog: an active index of ITENS led by
// CADPRO, or else the unit's key.
TEST(BusyUnit, TheWayToAFewProductsLinesFollowsTheCatalog) {
  TestDatabase db;
  plat::Connection conn(db.params());
  const struct {
    const char *ddl;
    TAcessoLinhas acesso;
  } casos[] = {
      {nullptr, TAcessoLinhas::PeloCodigo},  // the schema's own IX_ITENS_CADPRO
      {"ALTER INDEX IX_ITENS_CADPRO INACTIVE", TAcessoLinhas::PelaUnidade},
      {"CREATE INDEX IX_ITENS_LOTE_CADPRO ON ITENS (LOTE, CADPRO)", TAcessoLinhas::PelaUnidade},
      {"CREATE INDEX IX_ITENS_CADPRO_LOTE ON ITENS (CADPRO, LOTE)", TAcessoLinhas::PeloCodigo},
      {"DROP INDEX IX_ITENS_CADPRO_LOTE", TAcessoLinhas::PelaUnidade},
      // A collation that makes different texts equal: an IN list, exact under it.
      {"CREATE DOMAIN D_CODIGO_PTBR AS VARCHAR(11) CHARACTER SET WIN1252 COLLATE WIN_PTBR", TAcessoLinhas::PelaUnidade},
      {"ALTER TABLE ITENS ALTER CADPRO TYPE D_CODIGO_PTBR", TAcessoLinhas::PelaUnidadeEmLista},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.ddl ? c.ddl : "schema");
    if (c.ddl) db.exec(QString::fromLatin1(c.ddl));
    plat::Connection nova(db.params());
    EXPECT_EQ(static_cast<int>(AcessoDasLinhas(nova)), static_cast<int>(c.acesso));
  }
}

// Where ITENS has no index on the code (the launching system's schema need not), a
// thousand products' lines are read in one pass over their unit's lines per statement:
// by its key, never over every unit's lines nor once per product, and the same
// movement and rows to create as the whole unit's read gives them, and nothing of the
// other products whose codes share the thousand's slots.
TEST(BusyUnit, WithoutAnIndexOnTheCodeAThousandProductsAreReadInOnePassOverTheUnit) {
  TestDatabase db;
  loadGenerated(db, 1500, 30000);
  db.exec(
      QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, ENTR, SAID, DATAS) "
                     "SELECT 2, ANO, NUMERO, ENTR, SAID, DATAS FROM REQUISICAO WHERE CD_UNIDADE = 1"));
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, QUAN2, VATO1, VAUN1) "
                     "SELECT 2, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, QUAN2, VATO1, VAUN1 FROM ITENS "
                     "WHERE CD_UNIDADE = 1"));
  db.exec(QStringLiteral("DROP INDEX IX_ITENS_CADPRO"));
  plat::Connection conn(db.params());
  ASSERT_EQ(static_cast<int>(AcessoDasLinhas(conn)), static_cast<int>(TAcessoLinhas::PelaUnidade));
  std::vector<QString> mil;
  for (int i = 0; i < 1000; ++i) mil.push_back(QStringLiteral("%1").arg(i * 3 / 2, 7, 10, QLatin1Char('0')));
  const long long daUnidade = db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 1")).toLongLong();
  const auto lidas = [&] {
    return conn
        .query(QStringLiteral(
            "SELECT COALESCE(SUM(R.MON$RECORD_IDX_READS + R.MON$RECORD_SEQ_READS), 0) FROM MON$TABLE_STATS T "
            "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID "
            "WHERE T.MON$STAT_GROUP = 1 AND T.MON$TABLE_NAME = 'ITENS' AND T.MON$STAT_ID IN "
            "(SELECT MON$STAT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION)"))
        .value(0)
        .toLongLong();
  };
  const TSelecao selecao = TSelecao::Para(conn, mil, TAcessoLinhas::PelaUnidade);
  TMovimento so;
  for (TCarga c : {TCarga::Entradas, TCarga::Saidas, TCarga::Precos}) {
    const long long antes = lidas();
    Carrega(c, conn, 1, so, &selecao);
    EXPECT_LE(lidas() - antes, daUnidade + 10) << static_cast<int>(c);
    plat::SqlParamValues v{{QStringLiteral("U"), 1}};
    const QString plano = conn.plan(SqlDaCarga(c, &selecao, v), v);
    EXPECT_TRUE(plano.contains(QStringLiteral("PK_ITENS"))) << plano.toStdString();
  }
  so.Junta();
  const QSet<QString> dosMil(mil.begin(), mil.end());
  for (auto it = so.produtos().begin(); it != so.produtos().end(); ++it) {
    EXPECT_TRUE(dosMil.contains(it.key())) << it.key().toStdString() << " is not one of the thousand";
  }
  // Rows to create: the thousand's stored rows taken away, so that each has some.
  db.exec(QStringLiteral("DELETE FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1"));
  const TGravado nenhum;  // no stored row
  const TCriacoes criacoes = CriacoesDasLinhas(conn, 1, nenhum, &selecao);
  const TCriacoes todas = CriacoesDasLinhas(conn, 1, nenhum);
  std::size_t criadas = 0;
  for (const QString &p : criacoes.ordem) {
    EXPECT_TRUE(dosMil.contains(p)) << p.toStdString() << " is not one of the thousand";
    const TCriacoesProduto *a = criacoes.Produto(p);
    const TCriacoesProduto *b = todas.Produto(p);
    ASSERT_TRUE(b) << p.toStdString();
    EXPECT_EQ(a->lotes.size(), b->lotes.size()) << p.toStdString();
    ++criadas;
  }
  for (const QString &p : mil) {
    if (todas.Produto(p)) {
      EXPECT_TRUE(criacoes.Produto(p)) << p.toStdString();
    }
  }
  EXPECT_GT(criadas, 900u);
  // Ten products: a map of a thousand slots, which many other codes share. The server
  // returns their groups too (the case is met), and the load keeps the ten's alone.
  std::vector<QString> dez;
  for (int i = 0; i < 10; ++i) dez.push_back(QStringLiteral("%1").arg(i * 149, 7, 10, QLatin1Char('0')));
  const QSet<QString> dosDez(dez.begin(), dez.end());
  const TSelecao poucos = TSelecao::Para(conn, dez, TAcessoLinhas::PelaUnidade);
  plat::SqlParamValues v{{QStringLiteral("U"), 1}};
  int outros = 0;
  conn.forEach(SqlDaCarga(TCarga::Saidas, &poucos, v), v, [&](const plat::Row &r) {
    if (!dosDez.contains(r[0].toString())) ++outros;
  });
  EXPECT_GT(outros, 0) << "no other code shared the ten's slots: the case is not met";
  TMovimento dosPoucos;
  for (TCarga c : {TCarga::Entradas, TCarga::Saidas, TCarga::Precos}) Carrega(c, conn, 1, dosPoucos, &poucos);
  dosPoucos.Junta();
  EXPECT_EQ(dosPoucos.produtos().size(), 10u);
  for (auto it = dosPoucos.produtos().begin(); it != dosPoucos.produtos().end(); ++it) {
    EXPECT_TRUE(dosDez.contains(it.key())) << it.key().toStdString() << " is not one of the ten";
  }
  TMovimento todo;
  CarregaTudo(conn, 1, todo);
  for (const QString &p : mil) {
    SCOPED_TRACE(p.toStdString());
    const TMovProduto *a = so.Produto(p);
    const TMovProduto *b = todo.Produto(p);
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) continue;
    EXPECT_EQ(a->entradas.size(), b->entradas.size());
    EXPECT_EQ(a->saidas.size(), b->saidas.size());
    EXPECT_EQ(a->preco, b->preco);
  }
}

// Known drift, each kind once: a product total, a batch total, a daily value, a daily
// row missing, a daily row too many, an ESTOQUE row missing, a line without a batch.
// The changes file lists exactly those values, before and after.
TEST(BusyUnit, ChangesFileListsExactlyTheDriftedValues) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  QStringList esperadas = aplicaDesvioConhecido(db);

  QStringList linhas;
  const Fim r = comMudancas(db, linhas);
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  ASSERT_FALSE(linhas.isEmpty());
  EXPECT_EQ(linhas.front(), QStringLiteral("tabela;unidade;produto;lote;data;coluna;gravado;recalculado;transacao"));
  Mudancas m = leMudancas(linhas);
  EXPECT_EQ(m.semConfirmacao, QStringList());  // a job that ended confirms every transaction
  EXPECT_FALSE(m.confirmadas.empty());
  m.valores.sort();
  esperadas.sort();
  EXPECT_EQ(m.valores.join(QLatin1Char('\n')).toStdString(), esperadas.join(QLatin1Char('\n')).toStdString());
  EXPECT_TRUE(r.err.contains(QStringLiteral("mudanças: ")) && r.err.contains(QStringLiteral("(16 valores)")))
      << r.err.toStdString();
  // A second run finds nothing left to change.
  TControleJob controle;
  TDMEstoque(nullptr, trabalho(db), &controle);
  EXPECT_EQ(controle.Mudancas().Linhas(), 0);
}

namespace {

// Every row's record version, by table and key: a row the job wrote has a new one.
QMap<QString, qlonglong> versoes(TestDatabase &db) {
  QMap<QString, qlonglong> v;
  for (const char *sql : {"SELECT 'E ' || CADPRO, RDB$RECORD_VERSION FROM ESTOQUE WHERE CD_UNIDADE = 1",
                          "SELECT 'L ' || CADPRO || ' ' || LOTE, RDB$RECORD_VERSION FROM LOTE_UNIDADE WHERE "
                          "CD_UNIDADE = 1",
                          "SELECT 'D ' || CADPRO || ' ' || DATA, RDB$RECORD_VERSION FROM ESTOQUE_DIARIO WHERE "
                          "CD_UNIDADE = 1"}) {
    plat::Dataset d = db.query(QString::fromLatin1(sql));
    for (d.first(); !d.eof(); d.next()) v.insert(d.asText(0), d.value(1).toLongLong());
  }
  return v;
}

// Only the rows that differ are written, and the summary counts the others as left
// alone: one batch row and one daily value drifted, the product's ESTOQUE row and every
// other daily row equal. Afterwards exactly those two rows have new record versions.
TEST(BusyUnit, OnlyTheRowsThatDifferAreWrittenAndTheOthersCountedAsLeft) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral(
      "UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000007' AND LOTE = 'L1'"));
  const QString dia = db.scalar(QStringLiteral("SELECT FIRST 1 DATA FROM ESTOQUE_DIARIO WHERE CD_UNIDADE = 1 AND "
                                               "CADPRO = '0000009' ORDER BY DATA DESC"))
                          .toDate()
                          .toString(QStringLiteral("yyyy-MM-dd"));
  db.exec(QStringLiteral("UPDATE ESTOQUE_DIARIO SET QTD_SAIDAS = QTD_SAIDAS + 1 WHERE CD_UNIDADE = 1 AND "
                         "CADPRO = '0000009' AND DATA = '%1'")
              .arg(dia));
  const QMap<QString, qlonglong> antes = versoes(db);

  TControleJob controle;
  TDMEstoque(nullptr, trabalho(db), &controle);
  const QMap<QString, qlonglong> depois = versoes(db);
  ASSERT_EQ(depois.keys(), antes.keys());
  QStringList escritas;
  for (auto it = depois.begin(); it != depois.end(); ++it) {
    if (it.value() != antes.value(it.key())) escritas << it.key();
  }
  EXPECT_EQ(escritas, (QStringList{QStringLiteral("D 0000009 ") + dia, QStringLiteral("L 0000007 L1")}));

  const int estoque = db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 1")).toInt();
  const int lotes = db.scalar(QStringLiteral("SELECT COUNT(*) FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1")).toInt();
  const TRegistroMudancas &m = controle.Mudancas();
  EXPECT_EQ(m.Total(TRegistroMudancas::Estoque).alteradas, 0);
  EXPECT_EQ(m.Total(TRegistroMudancas::Estoque).inalteradas, estoque);
  EXPECT_EQ(m.Total(TRegistroMudancas::Lote).alteradas, 1);
  EXPECT_EQ(m.Total(TRegistroMudancas::Lote).inalteradas, lotes - 1);
  EXPECT_EQ(m.Total(TRegistroMudancas::Diario).alteradas, 1);
}

// A drift in a column's last decimal is a drift: the check reports it and the job mends it.
TEST(BusyUnit, ADriftInTheLastDecimalIsReportedAndMended) {
  TestDatabase db;
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  const QString exato = stockRows(db, 1);
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 0.0001 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  db.exec(
      QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA - 0.0001 WHERE CD_UNIDADE = 1 AND "
                     "CADPRO = '0000004' AND LOTE = 'L1'"));
  QProcess check;
  check.start(QStringLiteral(URE_BIN_DIR "/urederer"),
              {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
               QStringLiteral("1")});
  ASSERT_TRUE(check.waitForFinished(120000));
  EXPECT_EQ(check.exitCode(), 3) << check.readAllStandardError().toStdString();
  const QString relatorio = QString::fromUtf8(check.readAllStandardOutput());
  EXPECT_TRUE(relatorio.contains(QStringLiteral("ESTOQUE;1;0000003;;;QUAN1;"))) << relatorio.toStdString();
  EXPECT_TRUE(relatorio.contains(QStringLiteral("LOTE_UNIDADE;1;0000004;L1;;QENTRADA;"))) << relatorio.toStdString();
  TControleJob controle;
  TDMEstoque(nullptr, trabalho(db), &controle);
  EXPECT_EQ(stockRows(db, 1).toStdString(), exato.toStdString());
  EXPECT_EQ(controle.Mudancas().Total(TRegistroMudancas::Estoque).alteradas, 1);
  EXPECT_EQ(controle.Mudancas().Total(TRegistroMudancas::Lote).alteradas, 1);
}

}  // namespace

namespace {

// The apply held on the server at `cadpro`'s ESTOQUE write (a trigger spins until
// G_LIBERA is raised; MARCA says the write is there), once.
void seguraEscritaDe(TestDatabase &db, const QString &cadpro) {
  retemEscrita(db, QStringLiteral("ESTOQUE"), QStringLiteral("UPDATE"),
               QStringLiteral("NEW.CADPRO = '%1'").arg(cadpro));
}

// Runs the worker (one pool thread: the groups of 100 products in turn) until the held
// write, runs `meanwhile` as the launching system would, lets the write go, and returns
// the worker's outcome and then the check's report on ESTOQUE and LOTE_UNIDADE (empty:
// every total equals a rebuild of the movement as it now stands; the daily rows are the
// job's snapshot, taken before the movement).
template <class Meanwhile>
std::pair<Fim, QStringList> comEscritaRetida(TestDatabase &db, Meanwhile meanwhile) {
  QProcess worker;
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_POOL_THREADS"), QStringLiteral("1"));
  startWorker(worker, db, 1, env);
  EXPECT_TRUE(waitUntil([&] { return retida(db); }, std::chrono::seconds(60)));
  meanwhile();
  liberaRetencao(db);
  const Fim r = espera(worker);
  QProcess check;
  check.start(QStringLiteral(URE_BIN_DIR "/urederer"),
              {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
               QStringLiteral("1")});
  EXPECT_TRUE(check.waitForFinished(120000));
  QStringList totais;
  for (const QString &l : QString::fromUtf8(check.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    if (l.startsWith(QStringLiteral("ESTOQUE;")) || l.startsWith(QStringLiteral("LOTE_UNIDADE;"))) totais << l;
  }
  return {r, totais};
}

// One entry of `qtd` into `cadpro`'s batch `lote`, the line and its totals in one
// transaction, as the launching system records it; `semEspera`: refused at once when
// another transaction holds one of its rows (NO WAIT). Throws plat::DbError.
void entrada(TestDatabase &db, const QString &cadpro, const QString &lote, double qtd, bool semEspera = false) {
  plat::Connection c(db.params());
  c.startTransaction(semEspera ? plat::TransactionMode::ReadWriteNoWait : plat::TransactionMode::ReadWrite);
  const plat::SqlParamValues v{{QStringLiteral("P"), cadpro}, {QStringLiteral("L"), lote}, {QStringLiteral("Q"), qtd}};
  c.execSQL(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, QUAN1, VAUN1, VATO1, QUAN2) "
                     "VALUES (1, 2024, 900001, (SELECT COALESCE(MAX(ITEM), 0) + 1 FROM ITENS WHERE CD_UNIDADE = 1 "
                     "AND ANO = 2024 AND NUMERO = 900001), :P, :L, :Q, 0, 0, 0)"),
      v);
  c.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P"), v);
  c.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + :Q WHERE CD_UNIDADE = 1 AND CADPRO = :P AND "
                           "LOTE = :L"),
            v);
  c.commit();
}

// The reads of `cadpro`'s movement lines held on the server, once armed: ITENS becomes
// a view of its rows (the launching system still records lines through it) whose
// condition, for that product's rows, spins until G_LIBERA_LEITURA is raised, the first
// time it meets one after G_ARMA_LEITURA was raised (G_LEITURA_RETIDA then says so);
// `soLidoComConfirmadas`: only a read in a READ COMMITTED transaction (the job's loads of
// the unit's movement; its other reads of the lines are in snapshots).
void retemLeituraDe(TestDatabase &db, const QString &cadpro, bool soLidoComConfirmadas = false) {
  const QString esquema = trial::schemaText({});
  auto bloco = [&](const QString &inicio, const QString &fim) {
    const qsizetype a = esquema.indexOf(inicio);
    return esquema.mid(a, esquema.indexOf(fim, a) - a + fim.size() - 1);
  };
  QString tabela = bloco(QStringLiteral("CREATE TABLE ITENS ("), QStringLiteral("\n);"));
  tabela.replace(QStringLiteral("CREATE TABLE ITENS ("), QStringLiteral("CREATE TABLE ITENS_T ("));
  tabela.replace(QStringLiteral("PK_ITENS "), QStringLiteral("PK_ITENS_T "));
  const QString diario = bloco(QStringLiteral("CREATE VIEW VDIARIO_ESTOQUE"), QStringLiteral(";"));
  db.exec(tabela);
  db.exec(QStringLiteral("CREATE INDEX IX_ITENS_T_CADPRO ON ITENS_T (CADPRO)"));
  db.exec(QStringLiteral("INSERT INTO ITENS_T SELECT * FROM ITENS"));
  db.exec(QStringLiteral("DROP VIEW VDIARIO_ESTOQUE"));
  db.exec(QStringLiteral("DROP TABLE ITENS"));
  for (const char *g : {"G_ARMA_LEITURA", "G_LEITURA_RETIDA", "G_LIBERA_LEITURA"}) {
    db.exec(QStringLiteral("CREATE SEQUENCE %1").arg(QLatin1String(g)));
  }
  db.exec(QStringLiteral("CREATE FUNCTION SEGURA_LEITURA (P VARCHAR(11)) RETURNS INTEGER AS BEGIN "
                         "IF (P = '%1' AND GEN_ID(G_ARMA_LEITURA, 0) = 1 AND GEN_ID(G_LEITURA_RETIDA, 0) = 0%2) THEN "
                         "IF (GEN_ID(G_LEITURA_RETIDA, 1) = 1) THEN "
                         "WHILE (GEN_ID(G_LIBERA_LEITURA, 0) = 0) DO BEGIN END "
                         "RETURN 0; END")
              .arg(cadpro, soLidoComConfirmadas
                               ? QStringLiteral(" AND RDB$GET_CONTEXT('SYSTEM', 'ISOLATION_LEVEL') = 'READ COMMITTED'")
                               : QString()));
  db.exec(QStringLiteral("CREATE VIEW ITENS AS SELECT * FROM ITENS_T WHERE SEGURA_LEITURA(CADPRO) = 0"));
  db.exec(diario);
}

// The server restarts while the job's first reads run: a load of the unit's movement
// held on the server on a product's lines, then every connection cut and the next
// logins refused for 1.5 s, as a restart does. The job waits for the server, makes its
// first reads again from the start, and ends TERMINOU with every total equal to a
// rebuild, saying how long the server was away.
TEST(BusyUnit, AServerRestartDuringTheFirstReadsIsAPause) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000005'"));
  retemLeituraDe(db, QStringLiteral("0000005"), true);
  db.scalar(QStringLiteral("SELECT GEN_ID(G_ARMA_LEITURA, 1) FROM RDB$DATABASE"));
  testing_support::Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  QProcess worker;
  startWorker(worker, db, 1, {}, rede.conexao(db.path()));
  const bool retida = waitUntil(
      [&] { return db.scalar(QStringLiteral("SELECT GEN_ID(G_LEITURA_RETIDA, 0) FROM RDB$DATABASE")).toInt() == 1; },
      std::chrono::seconds(60));
  rede.Reinicia(std::chrono::milliseconds(1500));
  db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA_LEITURA, 1) FROM RDB$DATABASE"));
  const Fim r = espera(worker);
  ASSERT_TRUE(retida) << "no load met the held product's lines";
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: TERMINOU"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("o trabalho seguiu quando ele voltou"))) << r.err.toStdString();
  EXPECT_GT(rede.Recusadas(), 0);
  expectARebuildChangesNothing(db);
}

// A batch correction of `cadpro`, as the launching system records one: one of its entry
// lines moved to another of its batches, both batch rows changed in the same
// transaction, the product's total not. Prepared now, recorded by the returned call.
std::function<void()> correcaoDeLote(TestDatabase &db, const QString &cadpro) {
  plat::Dataset linha = db.query(
      QStringLiteral("SELECT FIRST 1 I.ANO, I.NUMERO, I.ITEM, I.LOTE, I.QUAN1 FROM ITENS I JOIN REQUISICAO R ON "
                     "R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO AND R.NUMERO = I.NUMERO WHERE I.CD_UNIDADE = 1 "
                     "AND I.CADPRO = '%1' AND R.ENTR = 'S' AND I.QUAN1 > 0 AND I.LOTE IS NOT NULL")
          .arg(cadpro));
  EXPECT_FALSE(linha.isEmpty());
  const QString de = linha.asText(3);
  const QString para = db.scalar(QStringLiteral("SELECT FIRST 1 LOTE FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1 AND "
                                                "CADPRO = '%1' AND LOTE <> '%2'")
                                     .arg(cadpro, de))
                           .toString();
  EXPECT_FALSE(para.isEmpty());
  const plat::SqlParamValues v{{QStringLiteral("A"), linha.value(0)}, {QStringLiteral("N"), linha.value(1)},
                               {QStringLiteral("I"), linha.value(2)}, {QStringLiteral("DE"), de},
                               {QStringLiteral("PARA"), para},        {QStringLiteral("Q"), linha.value(4)},
                               {QStringLiteral("P"), cadpro}};
  return [&db, v] {
    plat::Connection c(db.params());
    c.startTransaction();
    c.execSQL(QStringLiteral("UPDATE ITENS SET LOTE = :PARA WHERE CD_UNIDADE = 1 AND ANO = :A AND NUMERO = :N AND "
                             "ITEM = :I"),
              v);
    c.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA - :Q WHERE CD_UNIDADE = 1 AND "
                             "CADPRO = :P AND LOTE = :DE"),
              v);
    c.execSQL(QStringLiteral("UPDATE LOTE_UNIDADE SET QENTRADA = QENTRADA + :Q WHERE CD_UNIDADE = 1 AND "
                             "CADPRO = :P AND LOTE = :PARA"),
              v);
    c.commit();
  };
}

// A movement of a product its group has already read, recorded while the group writes
// an earlier product: the group's write of it finds a newer record version (in its
// ESTOQUE row for an entry, in its batch rows alone for a batch correction) and leaves
// it, and the product is rebuilt again with the movement.
TEST(BusyUnit, AMovementAfterItsGroupReadTheProductIsNotOverwritten) {
  for (const bool correcao : {false, true}) {
    SCOPED_TRACE(correcao ? "a batch correction" : "an entry");
    TestDatabase db;
    loadGenerated(db, 40, 1600);
    TDMEstoque(nullptr, trabalho(db));
    db.exec(
        QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO IN ('0000003', "
                       "'0000005')"));
    db.exec(QStringLiteral("UPDATE LOTE_UNIDADE SET QSAIDA = QSAIDA + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000005'"));
    db.exec(
        QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (1, 2024, "
                       "900001, CURRENT_DATE, 'S', 'N')"));
    const QString lote = db.scalar(QStringLiteral("SELECT FIRST 1 LOTE FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1 AND "
                                                  "CADPRO = '0000005' ORDER BY LOTE"))
                             .toString();
    seguraEscritaDe(db, QStringLiteral("0000003"));
    const std::function<void()> movimento = correcao ? correcaoDeLote(db, QStringLiteral("0000005"))
                                                     : [&] { entrada(db, QStringLiteral("0000005"), lote, 2.5); };
    const auto [r, check] = comEscritaRetida(db, movimento);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(check, QStringList());
    EXPECT_TRUE(r.err.contains(QStringLiteral("produtos refeitos por terem mudado durante o trabalho: 1")))
        << r.err.toStdString();
  }
}

// A batch correction (a line moved to another batch of its product, both batch rows
// changed, the product's total not) recorded after the movement was loaded and before
// the product's group reads its rows: the product's rows changed, so it is rebuilt again
// rather than written from the movement loaded before.
TEST(BusyUnit, ABatchCorrectionBeforeItsGroupReadsIsNotOverwritten) {
  TestDatabase db;
  loadGenerated(db, 250, 5000);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  const std::function<void()> correcao = correcaoDeLote(db, QStringLiteral("0000150"));
  seguraEscritaDe(db, QStringLiteral("0000003"));
  const auto [r, check] = comEscritaRetida(db, correcao);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(check, QStringList());
  EXPECT_TRUE(r.err.contains(QStringLiteral("produtos refeitos por terem mudado durante o trabalho: 1")))
      << r.err.toStdString();
}

// A product the job rebuilds again, held on the server while the redo reads its
// movement: a dispensing of it, recorded then with NO WAIT, commits at once (the redo's
// reads hold no lock on the rows a dispensing writes). The job still ends TERMINOU with
// every total equal to a rebuild, that dispensing included. ITENS is then a view, with no
// index: the redo meets the lines through the unit, its loads side by side on their own
// connections, and the product's stored rows must have been read before they start.
TEST(BusyUnit, AProductBeingRedoneCanBeDispensedWhileTheRedoReadsIt) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO IN ('0000003', "
                     "'0000005')"));
  db.exec(
      QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) VALUES (1, 2024, "
                     "900001, CURRENT_DATE, 'S', 'N')"));
  const QString lote = db.scalar(QStringLiteral("SELECT FIRST 1 LOTE FROM LOTE_UNIDADE WHERE CD_UNIDADE = 1 AND "
                                                "CADPRO = '0000005' ORDER BY LOTE"))
                           .toString();
  retemLeituraDe(db, QStringLiteral("0000005"));
  seguraEscritaDe(db, QStringLiteral("0000003"));
  QString recusa = QStringLiteral("(not recorded)");
  const auto [r, check] = comEscritaRetida(db, [&] {
    // Product 5, already read by its group, receives an entry: it will be redone.
    entrada(db, QStringLiteral("0000005"), lote, 2.5);
    db.scalar(QStringLiteral("SELECT GEN_ID(G_ARMA_LEITURA, 1) FROM RDB$DATABASE"));
    liberaRetencao(db);
    EXPECT_TRUE(waitUntil(
        [&] { return db.scalar(QStringLiteral("SELECT GEN_ID(G_LEITURA_RETIDA, 0) FROM RDB$DATABASE")).toInt() == 1; },
        std::chrono::seconds(60)));
    try {
      entrada(db, QStringLiteral("0000005"), lote, 1.25, true);
      recusa.clear();
    } catch (const std::exception &e) {
      recusa = QString::fromUtf8(e.what());
    }
    db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA_LEITURA, 1) FROM RDB$DATABASE"));
  });
  EXPECT_EQ(recusa.toStdString(), "") << "the dispensing during the redo's read was refused";
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: TERMINOU"))) << r.err.toStdString();
  EXPECT_EQ(check, QStringList());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 1 AND NUMERO = 900001")).toInt(),
            2);
}

}  // namespace

namespace {

// The entry values left at four decimals by products the apply could not write are cut
// to three at the end, each row only while it holds the version read: a movement
// recorded between that read and the write is the pharmacy's, and is left as it is.
// Products 3 and 5 fail (their QUAN2 write is refused) with VATO1 at four decimals;
// the cut of product 3 is held on the server while product 5 receives an entry.
TEST(BusyUnit, TheCutToThreeDecimalsLeavesARowChangedSinceItsRead) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1, VATO1 = VATO1 + 0.0004 WHERE CD_UNIDADE = 1 AND "
                     "CADPRO IN ('0000003', '0000005')"));
  db.exec(QStringLiteral("CREATE EXCEPTION E_RECUSA 'QUAN2 recusado'"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_RECUSA FOR ESTOQUE BEFORE UPDATE AS BEGIN "
                     "IF (NEW.CADPRO IN ('0000003', '0000005') AND NEW.QUAN2 <> OLD.QUAN2) THEN "
                     "EXCEPTION E_RECUSA; END"));
  retemEscrita(db, QStringLiteral("ESTOQUE"), QStringLiteral("UPDATE"),
               QStringLiteral("NEW.CADPRO = '0000003' AND NEW.VATO1 <> OLD.VATO1 AND NEW.QUAN2 = OLD.QUAN2"));
  QProcess worker;
  startWorker(worker, db, 1);
  ASSERT_TRUE(waitUntil([&] { return retida(db); }, std::chrono::seconds(60)));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 1, VATO1 = VATO1 + 1.2345 WHERE CD_UNIDADE = 1 AND "
                     "CADPRO = '0000005'"));
  const QString daFarmacia =
      db.scalar(QStringLiteral("SELECT CAST(VATO1 AS VARCHAR(30)) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND "
                               "CADPRO = '0000005'"))
          .toString();
  liberaRetencao(db);
  const Fim r = espera(worker);
  EXPECT_EQ(r.status, 1) << r.err.toStdString();  // products 3 and 5 failed
  // Product 3's value was cut; product 5's, changed since the read, was left.
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT CAST(VATO1 AS VARCHAR(30)) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND "
                                     "CADPRO = '0000005'"))
                .toString(),
            daFarmacia);
  EXPECT_TRUE(db.scalar(QStringLiteral("SELECT CAST(VATO1 AS VARCHAR(30)) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND "
                                       "CADPRO = '0000003'"))
                  .toString()
                  .endsWith(QLatin1Char('0')))
      << "product 3 cut to three decimals";
}

}  // namespace

namespace {

// The statement of `worker` that waits on the server for a held row (WITH LOCK), as a
// query of its id (no row: none waits).
QString esperaComLock(const QProcess &worker) {
  return QStringLiteral(
             "SELECT S.MON$STATEMENT_ID FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A ON "
             "A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE A.MON$REMOTE_PID = %1 AND S.MON$STATE = 1 AND "
             "S.MON$SQL_TEXT CONTAINING 'WITH LOCK'")
      .arg(worker.processId());
}

// A product whose rows another transaction holds is waited for on the server, not
// polled: while the row stays held, one and the same statement of the worker waits for
// it (a poll would run a new statement each time, each reading the unit again).
TEST(BusyUnit, AHeldProductIsWaitedForOnTheServerNotPolled) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  Trava trava(db, QStringLiteral("0000003"));
  QProcess worker;
  startWorker(worker, db, 1);  // URE_LOCK_TIMEOUT 300
  const QString esperando = esperaComLock(worker);
  qlonglong antes = -1;
  const bool mesma = waitUntil(
      [&] {
        const QVariant agora = db.scalar(esperando);
        const bool repetida = !agora.isNull() && agora.toLongLong() == antes;
        antes = agora.isNull() ? -1 : agora.toLongLong();
        return repetida;
      },
      std::chrono::seconds(60));
  trava.Solta();
  const Fim r = espera(worker);
  EXPECT_TRUE(mesma) << "no statement of the worker stayed waiting for the held row";
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ESTOQUE WHERE CD_UNIDADE = 1 AND CADPRO = '0000003' AND "
                                     "RDB$RECORD_VERSION > 0 AND QUAN1 = (SELECT SUM(I.QUAN1) FROM ITENS I JOIN "
                                     "REQUISICAO R ON R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO AND R.NUMERO = "
                                     "I.NUMERO WHERE I.CD_UNIDADE = 1 AND I.CADPRO = '0000003' AND R.ENTR = 'S')"))
                .toInt(),
            1);
}

}  // namespace

namespace {

// The redo's attachment lost while it waits for a product another transaction holds
// (killed by an administrator, the job told not to wait for the server): that product
// keeps its old totals and is named, as the round's every unsettled product is, and the
// summary accounts for every product.
TEST(BusyUnit, ARedoLostWhileItWaitsForAHeldProductFailsThatProductCounted) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  plat::Connection balcao(db.params());
  balcao.startTransaction();
  balcao.execSQL(QStringLiteral("UPDATE ESTOQUE SET QUAN3 = QUAN3 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("60"));
  env.insert(QStringLiteral("URE_SERVER_RETURN_TIMEOUT"), QStringLiteral("0"));
  QProcess worker;
  startWorker(worker, db, 1, env);
  const QString aguardando = QStringLiteral(
      "SELECT FIRST 1 MON$ATTACHMENT_ID FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH "
      "'SELECT CADPRO FROM ESTOQUE' AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  ASSERT_TRUE(waitUntil([&] { return !db.scalar(aguardando).isNull(); }, std::chrono::seconds(60)));
  db.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1")
              .arg(db.scalar(aguardando).toLongLong()));
  const Fim r = espera(worker);
  balcao.rollback();
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("produto 0000003 não atualizado"))) << r.err.toStdString();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("produtos: (\\d+) aplicados, (\\d+) com falha, de 40\n")).match(r.err);
  ASSERT_TRUE(m.hasMatch()) << r.err.toStdString();
  EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(), 40) << r.err.toStdString();
}

// A clerk's screen left open: one transaction holds three drifted products' rows for
// longer than URE_LOCK_TIMEOUT. The three are waited for together, within that one
// bound, not one bound after another: the job ends (status 1) well before twice the
// bound past a quiet run's time, names the three products, and its summary gives the
// wait.
TEST(BusyUnit, ProductsOneTransactionHoldsAreWaitedForTogetherWithinOneBound) {
  constexpr int kEspera = 10;
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  const QString retidos = QStringLiteral("'0000003', '0000005', '0000007'");
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO IN (%1)").arg(retidos));
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QString::number(kEspera));
  const auto quieto = [&] {
    const auto inicio = std::chrono::steady_clock::now();
    QProcess worker;
    startWorker(worker, db, 1, env);
    EXPECT_EQ(espera(worker).status, 0);
    return std::chrono::steady_clock::now() - inicio;
  }();
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO IN (%1)").arg(retidos));
  plat::Connection balcao(db.params());
  balcao.startTransaction();
  balcao.execSQL(
      QStringLiteral("UPDATE ESTOQUE SET QUAN3 = QUAN3 WHERE CD_UNIDADE = 1 AND CADPRO IN (%1)").arg(retidos));
  const auto inicio = std::chrono::steady_clock::now();
  QProcess worker;
  startWorker(worker, db, 1, env);
  const Fim r = espera(worker);
  const auto levou = std::chrono::steady_clock::now() - inicio;
  balcao.rollback();
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  for (const char *p : {"0000003", "0000005", "0000007"}) {
    EXPECT_TRUE(r.err.contains(QStringLiteral("produto %1 não atualizado").arg(QLatin1String(p)))) << p;
  }
  // Its own line, for the three: the error line also says "para 3 produto(s)".
  EXPECT_TRUE(r.err.contains(QRegularExpression(
      QStringLiteral("^urederer: espera por linhas retidas por outras transações: [0-9]+[.,][0-9] s para 3 "
                     "produto\\(s\\)$"),
      QRegularExpression::MultilineOption)))
      << r.err.toStdString();
  EXPECT_LT(levou, quieto + std::chrono::seconds(2 * kEspera))
      << "the job took " << std::chrono::duration_cast<std::chrono::milliseconds>(levou).count() << " ms";
}

}  // namespace

namespace {

// Two clerks each hold a drifted product. The redo's one bound is shared: the wait for
// the second product, once the first was let go after some seconds, is given only what
// the bound has left, as the server shows (the lock timeout of the transaction that
// waits for it), not a bound of its own; both are then written.
TEST(BusyUnit, TheSecondHeldProductIsWaitedForOnlyWhatTheBoundHasLeft) {
  constexpr int kEspera = 8;
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO IN ('0000003', "
                     "'0000005')"));
  Trava primeiro(db, QStringLiteral("0000003"));
  Trava segundo(db, QStringLiteral("0000005"));
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QString::number(kEspera));
  QProcess worker;
  startWorker(worker, db, 1, env);
  // The worker's transaction waiting for a held row, how long ago the server saw it
  // start, and the lock timeout it was given.
  const QString aguardando = QStringLiteral(
      "SELECT FIRST 1 T.MON$TRANSACTION_ID, DATEDIFF(SECOND FROM T.MON$TIMESTAMP TO CURRENT_TIMESTAMP), "
      "T.MON$LOCK_TIMEOUT FROM MON$STATEMENTS S JOIN MON$TRANSACTIONS T ON T.MON$TRANSACTION_ID = "
      "S.MON$TRANSACTION_ID WHERE S.MON$STATE = 1 AND S.MON$SQL_TEXT STARTING WITH 'SELECT CADPRO FROM ESTOQUE' AND "
      "S.MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  qlonglong primeiraEspera = -1;
  const bool esperouDoisSegundos = waitUntil(
      [&] {
        const plat::Dataset d = db.query(aguardando);
        if (d.isEmpty() || d.value(1).toLongLong() < 3) return false;  // two seconds at least
        primeiraEspera = d.value(0).toLongLong();
        return true;
      },
      std::chrono::seconds(60));
  primeiro.Solta();
  int prazoDoSegundo = -1;
  const bool esperouOSegundo = waitUntil(
      [&] {
        const plat::Dataset d = db.query(aguardando);
        if (d.isEmpty() || d.value(0).toLongLong() == primeiraEspera) return false;
        prazoDoSegundo = d.value(2).toInt();
        return true;
      },
      std::chrono::seconds(60));
  segundo.Solta();
  const Fim r = espera(worker);
  ASSERT_TRUE(esperouDoisSegundos) << "the worker was never seen waiting for the first held product";
  ASSERT_TRUE(esperouOSegundo) << "the worker was never seen waiting for the second held product";
  EXPECT_GT(prazoDoSegundo, 0);
  EXPECT_LE(prazoDoSegundo, kEspera - 2) << "the second wait was given a bound of its own";
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: TERMINOU"))) << r.err.toStdString();
}

// A stop while the redo waits for a product another transaction holds: the wait is
// cancelled, the job ends INTERROMPIDO at once instead of waiting out its bound, and the
// held product keeps its totals.
TEST(BusyUnit, AStopEndsTheWaitForAHeldProduct) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  const QString antes = stockRows(db, 1);
  Trava trava(db, QStringLiteral("0000003"));
  QProcess worker;
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("300"));
  startWorker(worker, db, 1, env);
  ASSERT_TRUE(waitUntil([&] { return !db.scalar(esperaComLock(worker)).isNull(); }, std::chrono::seconds(60)));
  const auto inicio = std::chrono::steady_clock::now();
  kill(static_cast<pid_t>(worker.processId()), SIGTERM);
  const Fim r = espera(worker);
  const auto levou = std::chrono::steady_clock::now() - inicio;
  trava.Solta();
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("desfecho: INTERROMPIDO (status 1)"))) << r.err.toStdString();
  EXPECT_LT(levou, std::chrono::seconds(30)) << "the stop waited for the held row";
  EXPECT_EQ(stockRows(db, 1).toStdString(), antes.toStdString());
}

}  // namespace
