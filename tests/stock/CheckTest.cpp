// The check (urederer --check): what a recalculation would write, compared with what is
// stored, reported as CSV on standard output, and nothing written, even while the unit
// keeps working.
#include <gtest/gtest.h>

#include <QProcess>

#include "cipher/ECripto.h"
#include "stock/uDMEstoque.h"
#include "support/Estoque.h"
#include "support/TestDatabase.h"
#include "support/Trabalho.h"

using testing_support::TestDatabase;
using testing_support::trabalho;
using namespace testing_support::estoque;

namespace {

const QString kCabecalho = QStringLiteral("tabela;unidade;produto;lote;data;coluna;gravado;recalculado;transacao");

struct Conferencia {
  int status = -1;
  QStringList linhas;  // standard output, header first
  QString err;
};

Conferencia confere(const QStringList &argumentos, const QProcessEnvironment &extra = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), QStringList{QStringLiteral("--check")} + argumentos);
  EXPECT_TRUE(p.waitForFinished(300000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
          QString::fromUtf8(p.readAllStandardError())};
}

QString pacote(const TestDatabase &db, int unidade) {
  TEvCriptografa crip(nullptr);
  crip.SetKey(QStringLiteral("QWERTYUIOPA"));
  return crip.TextToCriptoHex(
      QStringLiteral(
          R"([{"ACAO":"QUALQUER","USUARIO":"Maria","LOGIN":"maria","STRINGCONEXAO":"%1","EXERCICIO":2024,"UNIDADE":%2}])")
          .arg(db.connString())
          .arg(unidade));
}

qlonglong transacaoAtual(TestDatabase &db) {
  return db.scalar(QStringLiteral("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE")).toLongLong();
}

// The record versions newer than `inicio` in the tables a job writes.
std::set<qlonglong> versoesDepoisDe(TestDatabase &db, qlonglong inicio) {
  std::set<qlonglong> v;
  for (const char *tabela : {"ESTOQUE", "LOTE_UNIDADE", "ESTOQUE_DIARIO", "ITENS", "MON_INDICADORES"}) {
    plat::Dataset r =
        db.query(QStringLiteral("SELECT DISTINCT RDB$RECORD_VERSION FROM %1 WHERE RDB$RECORD_VERSION > %2")
                     .arg(QString::fromLatin1(tabela))
                     .arg(inicio));
    for (r.first(); !r.eof(); r.next()) v.insert(r.value(0).toLongLong());
  }
  return v;
}

}  // namespace

// Known drift of every kind: status 3 and exactly those values, by both forms of the
// command, the same lines the job's changes file gives; and nothing written.
TEST(Check, KnownDriftIsReportedByBothFormsAndNothingIsWritten) {
  TestDatabase db;
  loadGenerated(db, 40, 1600);
  TDMEstoque(nullptr, trabalho(db));
  QStringList esperadas = aplicaDesvioConhecido(db);
  esperadas.sort();
  const qlonglong inicio = transacaoAtual(db);
  for (const QStringList &forma :
       {QStringList{pacote(db, 1)},
        QStringList{QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")}}) {
    Conferencia c = confere(forma);
    EXPECT_EQ(c.status, 3) << c.err.toStdString();
    ASSERT_FALSE(c.linhas.isEmpty()) << c.err.toStdString();
    EXPECT_EQ(c.linhas.front(), kCabecalho);
    Mudancas m = leMudancas(c.linhas);
    EXPECT_TRUE(m.confirmadas.empty());  // the check changes nothing: no transaction
    m.valores.sort();
    EXPECT_EQ(m.valores.join(QLatin1Char('\n')).toStdString(), esperadas.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(
        c.err.contains(QStringLiteral("linhas que diferem: ESTOQUE 2, LOTE_UNIDADE 1, ESTOQUE_DIARIO 3, "
                                      "ITENS 1 (16 valores)")))
        << c.err.toStdString();
    EXPECT_TRUE(c.err.contains(QStringLiteral("desfecho: há diferenças (status 3)"))) << c.err.toStdString();
  }
  EXPECT_TRUE(versoesDepoisDe(db, inicio).empty());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

TEST(Check, AfterARecalculationNothingDiffers) {
  TestDatabase db;
  loadGenerated(db, 60, 2400);
  TDMEstoque(nullptr, trabalho(db));
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  EXPECT_EQ(c.status, 0) << c.err.toStdString();
  EXPECT_EQ(c.linhas, QStringList{kCabecalho});
  EXPECT_TRUE(c.err.contains(QStringLiteral("60 produtos"))) << c.err.toStdString();
}

// Two units in one database, the second drifted: "--unit all" checks both in one
// report, and only the second's lines are in it.
TEST(Check, AllUnitsOfADatabaseInOneReport) {
  TestDatabase db;
  loadGenerated(db, 30, 1200);
  db.exec(
      QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, DATAS, ENTR, SAID) SELECT 2, ANO, NUMERO, "
                     "DATAS, ENTR, SAID FROM REQUISICAO WHERE CD_UNIDADE = 1"));
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, VAUN1, "
                     "VATO1, QUAN2, POSOLOGIA) SELECT 2, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE, QUAN1, VAUN1, "
                     "VATO1, QUAN2, POSOLOGIA FROM ITENS WHERE CD_UNIDADE = 1"));
  TDMEstoque(nullptr, trabalho(db, 1));
  TDMEstoque(nullptr, trabalho(db, 2));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 2 AND CADPRO = '0000004'"));
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all")});
  EXPECT_EQ(c.status, 3) << c.err.toStdString();
  ASSERT_EQ(c.linhas.size(), 2) << c.linhas.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(c.linhas[1].startsWith(QStringLiteral("ESTOQUE;2;0000004;;;QUAN2;"))) << c.linhas[1].toStdString();
  EXPECT_TRUE(c.err.contains(QStringLiteral("conferência de 2 unidade(s): 60 produtos"))) << c.err.toStdString();
}

// A check that runs while a pharmacy records movements completes, with status 0 or 3,
// and every row written meanwhile is the pharmacy's.
TEST(Check, RunsBesideAWorkingUnitAndWritesNothing) {
  TestDatabase db;
  loadGenerated(db, 300, 12000);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ITENS SET LOTE = NULL WHERE CD_UNIDADE = 1 AND NUMERO = 3"));  // lines to stamp
  const qlonglong inicio = transacaoAtual(db);
  std::atomic<bool> fim{false};
  std::vector<qlonglong> daFarmacia;
  std::thread cliente([&] {
    Farmacia f(db, 300, 500000);
    while (!fim.load()) f.Registra();
    daFarmacia = f.Transacoes();
  });
  Conferencia c;
  for (int i = 0; i < 3; ++i) {
    c = confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
    EXPECT_TRUE(c.status == 0 || c.status == 3) << c.err.toStdString();
  }
  fim = true;
  cliente.join();
  EXPECT_FALSE(daFarmacia.empty());
  std::set<qlonglong> escritas = versoesDepoisDe(db, inicio);
  for (qlonglong t : daFarmacia) escritas.erase(t);
  // The pharmacy's requisitions were written before its first movement.
  for (auto it = escritas.begin(); it != escritas.end();) {
    it = db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE RDB$RECORD_VERSION = %1").arg(*it)).toInt() == 0
             ? escritas.erase(it)
             : std::next(it);
  }
  EXPECT_TRUE(escritas.empty());
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM ITENS WHERE CD_UNIDADE = 1 AND LOTE IS NULL")).toInt(), 47);
}

// What cannot be checked ends with its own status and a word on standard error.
struct Recusa {
  const char *nome;
  QStringList argumentos;  // after --check; "@DB" the database's connection string, "@PKG" a package of unit 1
  int status;
  const char *diz;
};

class CheckRefuses : public ::testing::TestWithParam<Recusa> {};

TEST_P(CheckRefuses, WithItsStatusAndAWord) {
  TestDatabase db;
  loadGenerated(db, 5, 100);
  QStringList args = GetParam().argumentos;
  args.replaceInStrings(QStringLiteral("@DB"), db.connString());
  args.replaceInStrings(QStringLiteral("@PKG"), pacote(db, 1));
  const Conferencia c = confere(args);
  EXPECT_EQ(c.status, GetParam().status) << c.err.toStdString();
  EXPECT_TRUE(c.err.contains(QString::fromUtf8(GetParam().diz))) << c.err.toStdString();
  EXPECT_TRUE(c.linhas.isEmpty() || c.linhas == QStringList{kCabecalho});
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckRefuses,
    ::testing::Values(
        Recusa{"NoOptions", {}, 2, "uso: urederer --check"},
        Recusa{"UnknownOption", {"--db", "@DB", "--unidade", "1"}, 2, "opção desconhecida: --unidade"},
        Recusa{"UnitNotANumber", {"--db", "@DB", "--unit", "um"}, 2, "--unit espera um número inteiro"},
        Recusa{"PackageThatIsNotOne", {"ABCDEF0123"}, 2, "o pacote não decifra em JSON"},
        // Options that contradict each other, and text added to a package.
        Recusa{"RepeatedUnit", {"--db", "@DB", "--unit", "1", "--unit", "1"}, 2, "--unit dada mais de uma vez"},
        Recusa{
            "AllAndAUnit", {"--db", "@DB", "--unit", "all", "--unit", "1"}, 2, "--unit dada mais de uma vez (all e 1)"},
        Recusa{"RepeatedDatabase", {"--db", "@DB", "--db", "@DB", "--unit", "1"}, 2, "--db dada mais de uma vez"},
        Recusa{"PackageAndAUnit", {"@PKG", "--unit", "2"}, 2, "--unit não se combina"},
        Recusa{"PackageAndTrailingText", {"@PKG", "zz"}, 2, "mais de um PACOTE, ou texto depois dele: zz"},
        Recusa{"PackageWithTextAppended", {"@PKGzz"}, 2, "dígitos hexadecimais e nada mais"},
        Recusa{"PortCutShort", {"--db", "127.0.0.1/3050999:/dados/x.fdb", "--unit", "1"}, 2, "a porta '3050999'"},
        Recusa{"NoDatabase", {"--db", "127.0.0.1/3050:", "--unit", "1"}, 2, "falta o banco"},
        Recusa{"UnitThatDoesNotExist", {"--db", "@DB", "--unit", "77"}, 1, "a unidade 77 não tem movimento"},
        Recusa{"DatabaseThatDoesNotExist",
               {"--db", "127.0.0.1/3050:/var/lib/firebird/3.0/data/nao-existe.fdb", "--unit", "1"},
               1,
               "a conferência não pôde ser concluída"}),
    [](const ::testing::TestParamInfo<Recusa> &i) { return std::string(i.param.nome); });

namespace {

// "--unit all" that finds no unit checked nothing: it could not be completed.
TEST(Check, AllOnADatabaseWithNoUnitIsNotANothingDiffers) {
  TestDatabase db;
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all")});
  EXPECT_EQ(c.status, 1) << c.err.toStdString();
  EXPECT_TRUE(c.err.contains(QStringLiteral("nenhuma unidade tem movimento ou estoque"))) << c.err.toStdString();
}

// Help wherever it is asked for, even where an option waits for its value.
TEST(Check, HelpAnywhereAnswersHelp) {
  for (const QStringList &args : {QStringList{QStringLiteral("--help")},
                                  QStringList{QStringLiteral("--db"), QStringLiteral("x"), QStringLiteral("--help")},
                                  QStringList{QStringLiteral("--unit"), QStringLiteral("--help")}}) {
    const Conferencia c = confere(args);
    EXPECT_EQ(c.status, 0) << args.join(QLatin1Char(' ')).toStdString();
    ASSERT_FALSE(c.linhas.isEmpty());
    EXPECT_TRUE(c.linhas.front().startsWith(QStringLiteral("uso: urederer"))) << c.linhas.front().toStdString();
  }
}

}  // namespace

namespace {

// Differences in the daily rows alone are differences.
TEST(Check, DriftInTheDailyRowsAloneIsADifference) {
  TestDatabase db;
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE_DIARIO SET QTD_ENTRADAS = QTD_ENTRADAS + 1 WHERE CD_UNIDADE = 1 AND "
                     "CADPRO = '0000002'"));
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  EXPECT_EQ(c.status, 3) << c.err.toStdString();
  ASSERT_GE(c.linhas.size(), 2);
  EXPECT_TRUE(c.linhas[1].startsWith(QStringLiteral("ESTOQUE_DIARIO;1;0000002;"))) << c.linhas[1].toStdString();
}

// A product the check cannot rebuild (its average price cannot be worked out: a priced
// line of a requisition that is neither an entry nor an exit, too large for the price)
// means the check could not be completed, even when nothing else differs.
TEST(Check, AProductThatCannotBeRebuiltIsACheckNotCompleted) {
  testing_support::SchemaOptions esquema;
  esquema.movementQuantityType = QStringLiteral("DOUBLE PRECISION");
  TestDatabase db(esquema);
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("INSERT INTO REQUISICAO (CD_UNIDADE, ANO, NUMERO, ENTR, SAID) VALUES (1, 2024, 999999, 'N', "
                     "'N')"));
  db.exec(
      QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, QUAN1, VAUN1, VATO1, LOTE) "
                     "VALUES (1, 2024, 999999, 1, '0000005', 1e15, 1, 1e15, 'L1')"));
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  EXPECT_EQ(c.status, 1) << c.err.toStdString();
  EXPECT_TRUE(c.err.contains(QStringLiteral("produto 0000005 não pôde ser recalculado"))) << c.err.toStdString();
}

}  // namespace

namespace {

// The check reads each unit in a snapshot that cannot write: every snapshot transaction
// of its attachment, seen on the server while it reads a unit of 1500 products never
// recalculated, is read-only.
TEST(Check, ReadsEachUnitInASnapshotThatCannotWrite) {
  TestDatabase db;
  loadGenerated(db, 1500, 30000);
  QProcess p;
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(),
                                                    QStringLiteral("--unit"), QStringLiteral("1")});
  ASSERT_TRUE(p.waitForStarted());
  const QString snapshots =
      QStringLiteral(
          "SELECT T.MON$READ_ONLY FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = "
          "T.MON$ATTACHMENT_ID WHERE A.MON$REMOTE_PID = %1 AND T.MON$ISOLATION_MODE = 1")
          .arg(p.processId());
  std::set<int> vistos;
  while (p.state() != QProcess::NotRunning) {
    plat::Dataset t = db.query(snapshots);
    for (t.first(); !t.eof(); t.next()) vistos.insert(t.value(0).toInt());
    p.waitForFinished(20);
  }
  EXPECT_EQ(p.exitCode(), 3) << p.readAllStandardError().toStdString();
  EXPECT_EQ(vistos, std::set<int>{1});
}

}  // namespace
