// The check (urederer --check): what a recalculation would write, compared with what is
// stored, reported as CSV on standard output, and nothing written, even while the unit
// keeps working.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Settings.h"
#include "cipher/ECripto.h"
#include "stock/uDMEstoque.h"
#include "support/Estoque.h"
#include "support/LeitorQueSai.h"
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

// Help only when asked for alone: where an option waits for its value, or among other
// options, "--help" is unusable input (a database file's UNIDADES=--help must not end
// well).
TEST(Check, HelpOnlyWhenAskedAlone) {
  const Conferencia ajuda = confere({QStringLiteral("--help")});
  EXPECT_EQ(ajuda.status, 0);
  ASSERT_FALSE(ajuda.linhas.isEmpty());
  EXPECT_TRUE(ajuda.linhas.front().startsWith(QStringLiteral("uso: urederer"))) << ajuda.linhas.front().toStdString();
  for (const QStringList &args : {QStringList{QStringLiteral("--db"), QStringLiteral("x"), QStringLiteral("--help")},
                                  QStringList{QStringLiteral("--unit"), QStringLiteral("--help")}}) {
    const Conferencia c = confere(args);
    EXPECT_EQ(c.status, 2) << args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(c.linhas.isEmpty());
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

// A report whose reader goes away (a pipe into head, a log reader that died) once the
// header is out: the check ends at once, not completed, and says so once; no product is
// said to be one it could not rebuild. Every column of every product drifted, so the
// report is larger than a pipe holds and cannot be out before the reader goes.
TEST(Check, AReportThatCannotBeWrittenEndsTheCheckAndIsSaidOnce) {
  TestDatabase db;
  loadGenerated(db, 300, 3000);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(
      QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 1, QUAN2 = QUAN2 + 1, QUAN3 = QUAN3 + 1, VATO1 = VATO1 + "
                     "1, VATO3 = VATO3 + 1, VATO4 = VATO4 + 1, VAUN1 = VAUN1 + 1, VAUNVEN = VAUNVEN + 1"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
  const QByteArray cabecalho = kCabecalho.toUtf8() + '\n';
  const testing_support::SaidaDoProcesso r =
      testing_support::RodaComLeitorQueSai(QStringLiteral("urederer"),
                                           {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(),
                                            QStringLiteral("--unit"), QStringLiteral("1")},
                                           env, static_cast<std::size_t>(cabecalho.size()), false);
  EXPECT_EQ(r.lidos, cabecalho);
  EXPECT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 1) << r.erros.toStdString();
  EXPECT_EQ(r.erros.count(QStringLiteral("não pôde ser escrito")), 1) << r.erros.toStdString();
  EXPECT_TRUE(
      r.erros.contains(QStringLiteral("a conferência não pôde ser concluída: o arquivo não pôde ser escrito: "
                                      "(saída padrão): Broken pipe\n")))
      << r.erros.toStdString();
  EXPECT_FALSE(r.erros.contains(QStringLiteral("não pôde ser recalculado"))) << r.erros.toStdString();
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

namespace {

// The numbers after "label=" in a plugin line's performance data.
QMap<QString, double> desempenho(const QString &linha) {
  QMap<QString, double> v;
  static const QRegularExpression par(QStringLiteral("(\\w+)=([0-9.]+)"));
  for (auto it = par.globalMatch(linha.section(QLatin1Char('|'), 1)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    v.insert(m.captured(1), m.captured(2).toDouble());
  }
  return v;
}

// The counts the check's own summary gives, by the names the plugin uses.
QMap<QString, double> contagensDoResumo(const QString &err) {
  QMap<QString, double> v;
  const QRegularExpressionMatch c =
      QRegularExpression(QStringLiteral("conferência de (\\d+) unidade\\(s\\): (\\d+) produtos")).match(err);
  v.insert(QStringLiteral("unidades"), c.captured(1).toDouble());
  v.insert(QStringLiteral("produtos"), c.captured(2).toDouble());
  const QRegularExpressionMatch d =
      QRegularExpression(QStringLiteral("linhas que diferem: ESTOQUE (\\d+), LOTE_UNIDADE (\\d+), "
                                        "ESTOQUE_DIARIO (\\d+), ITENS (\\d+)"))
          .match(err);
  v.insert(QStringLiteral("estoque"), d.captured(1).toDouble());
  v.insert(QStringLiteral("lote_unidade"), d.captured(2).toDouble());
  v.insert(QStringLiteral("estoque_diario"), d.captured(3).toDouble());
  v.insert(QStringLiteral("itens"), d.captured(4).toDouble());
  return v;
}

// The check as a monitoring plugin: one line on standard output, the state by the
// convention's statuses, and performance data equal to the check's own counts.
struct CasoPlugin {
  const char *nome;
  int drift;  // products drifted in their ESTOQUE row; -1: the unit has no totals yet
  QStringList opcoes;
  int status;
  const char *estado;
};

class Plugin : public ::testing::TestWithParam<CasoPlugin> {};

TEST_P(Plugin, FollowsTheMonitoringConvention) {
  const CasoPlugin &c = GetParam();
  TestDatabase db;
  loadGenerated(db, 20, 400);
  if (c.drift >= 0) TDMEstoque(nullptr, trabalho(db));  // -1: a unit never recalculated
  if (c.drift > 0) {
    db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CAST(CADPRO AS INTEGER) < %1")
                .arg(c.drift));
  }
  QStringList args{QStringLiteral("--nagios")};
  for (QString o : c.opcoes) args << o.replace(QStringLiteral("@DB"), db.connString());
  const Conferencia r = confere(args);
  EXPECT_EQ(r.status, c.status) << r.err.toStdString();
  ASSERT_EQ(r.linhas.size(), 2) << r.linhas.join(QLatin1Char('\n')).toStdString();  // the line and its details
  EXPECT_TRUE(r.linhas[0].startsWith(QStringLiteral("URederer %1 - ").arg(QString::fromLatin1(c.estado))))
      << r.linhas[0].toStdString();
  if (c.status == 3) return;
  const QMap<QString, double> perf = desempenho(r.linhas[0]);
  EXPECT_EQ(perf.value(QStringLiteral("produtos_diferentes")), c.drift < 0 ? 20 : c.drift);
  const Conferencia normal =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  const QMap<QString, double> resumo = contagensDoResumo(normal.err);
  for (auto it = resumo.begin(); it != resumo.end(); ++it)
    EXPECT_EQ(perf.value(it.key(), -1), it.value()) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Plugin,
    ::testing::Values(
        CasoPlugin{"NothingDiffers", 0, {"--db", "@DB", "--unit", "1"}, 0, "OK"},
        CasoPlugin{"UnderTheCriticalThreshold", 3, {"--db", "@DB", "--unit", "1", "-w", "0", "-c", "5"}, 1, "WARNING"},
        CasoPlugin{"OverTheWarningThreshold", 3, {"--db", "@DB", "--unit", "all", "-w", "2"}, 1, "WARNING"},
        CasoPlugin{"WithinTheWarningThreshold", 2, {"--db", "@DB", "--unit", "1", "-w", "2"}, 0, "OK"},
        CasoPlugin{"NeverRecalculated", -1, {"--db", "@DB", "--unit", "1", "-w", "0", "-c", "5"}, 2, "CRITICAL"},
        CasoPlugin{"OverTheCriticalThreshold", 3, {"--db", "@DB", "--unit", "1", "-w", "0", "-c", "2"}, 2, "CRITICAL"},
        CasoPlugin{"UnreachableServer", 0, {"--db", "127.0.0.1/1:/nao/existe.fdb", "--unit", "1"}, 3, "UNKNOWN"},
        CasoPlugin{"BadOption", 0, {"--db", "@DB", "--unit", "um"}, 3, "UNKNOWN"},
        CasoPlugin{"ThresholdsReversed", 0, {"--db", "@DB", "--unit", "1", "-w", "5", "-c", "1"}, 3, "UNKNOWN"}),
    [](const ::testing::TestParamInfo<CasoPlugin> &i) { return std::string(i.param.nome); });

// Movement lines without a product: their daily rows are differences the repair cannot
// write, and the summary says which lines to correct first.
TEST(Check, LinesWithoutAProductAreSaid) {
  TestDatabase db;
  loadGenerated(db, 5, 100);
  TDMEstoque(nullptr, trabalho(db));
  const Conferencia antes =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  EXPECT_EQ(antes.status, 0) << antes.err.toStdString();
  EXPECT_FALSE(antes.err.contains(QStringLiteral("sem produto"))) << antes.err.toStdString();
  db.exec(QStringLiteral("UPDATE ITENS SET CADPRO = NULL WHERE CD_UNIDADE = 1 AND NUMERO = 2 AND ITEM = 1"));
  const Conferencia c =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")});
  EXPECT_EQ(c.status, 3) << c.err.toStdString();
  EXPECT_TRUE(c.err.contains(
      QStringLiteral("unidade 1: 1 linha(s) de movimento sem produto (ITENS.CADPRO nulo); a primeira: ano ")))
      << c.err.toStdString();
  EXPECT_TRUE(c.err.contains(QStringLiteral("número 2, item 1: o recálculo não grava as linhas diárias")))
      << c.err.toStdString();
}

// Settings that cannot be used are unusable input like a bad option: as a monitoring
// plugin, UNKNOWN with its one line (not a CRITICAL without output); otherwise status 2.
TEST(Check, UnusableSettingsAreUnknownToMonitoring) {
  QTemporaryDir pasta;
  const QString virgula = pasta.filePath(QStringLiteral("virgula.ini"));
  {
    QFile f(virgula);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nURE_DB_USER=SYSDBA\nURE_DB_PASSWORD=se,gredo\n");
  }
  for (const QString &ini : {QStringLiteral("/nao/existe.ini"), virgula}) {
    for (const bool plugin : {true, false}) {
      SCOPED_TRACE(ini.toStdString() + (plugin ? " --nagios" : ""));
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("URE_CONFIG"), ini);
      env.remove(QStringLiteral("URE_DB_USER"));
      env.remove(QStringLiteral("URE_DB_PASSWORD"));
      QProcess p;
      p.setProcessEnvironment(env);
      QStringList args{QStringLiteral("--check"), QStringLiteral("--db"), QStringLiteral("127.0.0.1/3050:/x.fdb"),
                       QStringLiteral("--unit"), QStringLiteral("1")};
      if (plugin) args << QStringLiteral("--nagios");
      p.start(QStringLiteral(URE_BIN_DIR "/urederer"), args);
      ASSERT_TRUE(p.waitForFinished(60000));
      const QStringList linhas =
          QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      const QString err = QString::fromUtf8(p.readAllStandardError());
      EXPECT_EQ(p.exitCode(), plugin ? 3 : 2) << err.toStdString();
      EXPECT_TRUE(err.contains(QStringLiteral("URE_CONFIG"))) << err.toStdString();
      EXPECT_FALSE(err.contains(QStringLiteral("gredo"))) << err.toStdString();
      if (!plugin) continue;
      ASSERT_EQ(linhas.size(), 2) << linhas.join(QLatin1Char('\n')).toStdString();
      EXPECT_TRUE(linhas[0].startsWith(QStringLiteral("URederer UNKNOWN - "))) << linhas[0].toStdString();
      EXPECT_FALSE(linhas.join(QLatin1Char('\n')).contains(QStringLiteral("gredo"))) << linhas[1].toStdString();
    }
  }
}

// The metrics file for node_exporter's textfile collector, read by Prometheus' own
// parser: the check's counts; a check that could not run says so and keeps the time of
// the last one that completed.
TEST(Check, MetricsFileCarriesTheCountsAndTheLastCompletedCheck) {
  TestDatabase db;
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CAST(CADPRO AS INTEGER) < 4"));
  QTemporaryDir pasta;
  const QString arquivo = pasta.filePath(QStringLiteral("urederer.prom"));
  auto le = [&] {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
                             "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                             "  for s in f.samples:\n"
                             "    print(s.name + ''.join('/' + v for k, v in sorted(s.labels.items()) if k not in "
                             "('banco', 'unidades')), repr(s.value))\n"),
              arquivo});
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QMap<QString, double> v;
    for (const QString &l : QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      v.insert(l.section(QLatin1Char(' '), 0, 0), l.section(QLatin1Char(' '), 1).toDouble());
    return v;
  };
  const Conferencia r = confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1"),
                                 QStringLiteral("--metrics"), arquivo});
  EXPECT_EQ(r.status, 3) << r.err.toStdString();
  QMap<QString, double> m = le();
  const QMap<QString, double> resumo = contagensDoResumo(r.err);
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_success")), 1);
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_units")), resumo.value(QStringLiteral("unidades")));
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_products")), resumo.value(QStringLiteral("produtos")));
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_products_differing")), 4);
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_rows_differing/ESTOQUE")), resumo.value(QStringLiteral("estoque")));
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_rows_differing/LOTE_UNIDADE")),
            resumo.value(QStringLiteral("lote_unidade")));
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_rows_differing/ESTOQUE_DIARIO")),
            resumo.value(QStringLiteral("estoque_diario")));
  const double quando = m.value(QStringLiteral("urederer_check_last_success_timestamp_seconds"));
  EXPECT_GT(quando, QDateTime::currentSecsSinceEpoch() - 600);

  // A second check of the same database, of every unit, writes its own file beside the
  // first: the collector drops a series two files share, so none is shared.
  const QString todas = pasta.filePath(QStringLiteral("todas.prom"));
  EXPECT_EQ(confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all"),
                     QStringLiteral("--metrics"), todas})
                .status,
            3);
  QProcess py;
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
                           "def series(f):\n"
                           "  return {(s.name, tuple(sorted(s.labels.items()))) for m in "
                           "text_string_to_metric_families(open(f).read()) for s in m.samples}\n"
                           "a, b = series(sys.argv[1]), series(sys.argv[2])\n"
                           "print(len(a), len(b), len(a & b))\n"),
            arquivo, todas});
  ASSERT_TRUE(py.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), QStringLiteral("10 10 0"))
      << py.readAllStandardError().toStdString();

  const Conferencia falha =
      confere({QStringLiteral("--db"), QStringLiteral("127.0.0.1/1:/nao/existe.fdb"), QStringLiteral("--unit"),
               QStringLiteral("1"), QStringLiteral("--metrics"), arquivo});
  EXPECT_EQ(falha.status, 1);
  m = le();
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_success"), -1), 0);
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_last_success_timestamp_seconds")), quando);
  // The last completed check's figures stay beside it: an alert on the drift does not
  // clear because one check could not see it.
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_products_differing"), -1), 4);
  EXPECT_EQ(m.value(QStringLiteral("urederer_check_rows_differing/ESTOQUE"), -1),
            resumo.value(QStringLiteral("estoque")));
}

// The metrics file is readable by node_exporter's account whatever the umask it was
// written under.
TEST(Check, MetricsFileIsReadableByOthersUnderAnyUmask) {
  QTemporaryDir pasta;
  const QString arquivo = pasta.filePath(QStringLiteral("u.prom"));
  const mode_t antes = ::umask(077);
  const Conferencia r = confere({QStringLiteral("--db"), QStringLiteral("127.0.0.1/1:/x.fdb"), QStringLiteral("--unit"),
                                 QStringLiteral("1"), QStringLiteral("--metrics"), arquivo});
  ::umask(antes);
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  struct stat s {};
  ASSERT_EQ(::stat(QFile::encodeName(arquivo).constData(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);
}

// A metrics path that is not a regular file (a FIFO, a folder, a link, a device node) is
// refused before anything is read, and left as it was: replaced, a device such as
// /dev/full would be gone for every process of the machine.
TEST(Check, AMetricsPathThatIsNoRegularFileIsRefusedAndLeftAlone) {
  QTemporaryDir pasta;
  struct Caso {
    const char *nome;
    std::function<bool(const QByteArray &)> cria;
    mode_t tipo;
  };
  const Caso casos[] = {
      {"fifo", [](const QByteArray &p) { return ::mkfifo(p.constData(), 0644) == 0; }, S_IFIFO},
      {"pasta", [](const QByteArray &p) { return ::mkdir(p.constData(), 0755) == 0; }, S_IFDIR},
      {"link", [](const QByteArray &p) { return ::symlink("/etc/hostname", p.constData()) == 0; }, S_IFLNK},
      {"dispositivo", [](const QByteArray &p) { return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
       S_IFCHR},
  };
  for (const Caso &c : casos) {
    SCOPED_TRACE(c.nome);
    const QByteArray caminho = QFile::encodeName(pasta.filePath(QString::fromLatin1(c.nome)));
    if (!c.cria(caminho)) {
      EXPECT_NE(::geteuid(), 0u) << "only a device node needs root";
      continue;
    }
    const Conferencia r =
        confere({QStringLiteral("--db"), QStringLiteral("127.0.0.1/1:/x.fdb"), QStringLiteral("--unit"),
                 QStringLiteral("1"), QStringLiteral("--metrics"), QFile::decodeName(caminho)});
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("--metrics espera um arquivo comum"))) << r.err.toStdString();
    struct stat s {};
    ASSERT_EQ(::lstat(caminho.constData(), &s), 0);
    EXPECT_EQ(s.st_mode & S_IFMT, c.tipo);
  }
}

}  // namespace

namespace {

// Drift the check reports is repaired by the command its summary prints, pasted into a
// shell that has not the check's settings (an administrator's, from the journal): the
// recalculation of that unit without a package, recorded as a job is (its row, with the
// account's name as LOGIN), after which the check finds nothing.
TEST(Check, TheRepairItPrintsMendsTheDrift) {
  TestDatabase db;
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000004'"));
  const Conferencia antes =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all")});
  ASSERT_EQ(antes.status, 3) << antes.err.toStdString();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("urederer: para reparar: (.*)\\n$")).match(antes.err);
  ASSERT_TRUE(m.hasMatch()) << antes.err.toStdString();
  const QString comando = m.captured(1);
  EXPECT_TRUE(comando.endsWith(QStringLiteral(" --unit 1"))) << comando.toStdString();
  EXPECT_FALSE(antes.err.contains(QStringLiteral("o reparo usa também"))) << antes.err.toStdString();

  QProcess reparo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *chave : {"URE_CONFIG", "URE_DB_USER", "URE_DB_PASSWORD", "URE_PACKAGE_KEY"}) {
    env.remove(QString::fromLatin1(chave));
  }
  reparo.setProcessEnvironment(env);
  reparo.start(QStringLiteral("bash"), {QStringLiteral("-c"), comando});
  ASSERT_TRUE(reparo.waitForFinished(120000));
  const QString err = QString::fromUtf8(reparo.readAllStandardError());
  EXPECT_EQ(reparo.exitCode(), 0) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("ESTOQUE 1 alteradas"))) << err.toStdString();
  plat::Dataset linha =
      db.query(QStringLiteral("SELECT MENSAGEM, LOGIN FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"));
  EXPECT_EQ(linha.asText(0), QStringLiteral("TERMINOU"));
  EXPECT_EQ(linha.asText(1), QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));

  const Conferencia depois =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all")});
  EXPECT_EQ(depois.status, 0) << depois.err.toStdString();
  EXPECT_FALSE(depois.err.contains(QStringLiteral("para reparar"))) << depois.err.toStdString();

  // Credentials the check was given in its environment (a database's own, from the
  // nightly script) are not in that command: said, never shown.
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000004'"));
  const plat::Settings settings = plat::Settings::load();
  const QString senha = settings.required("URE_DB_PASSWORD");
  QProcessEnvironment credenciais;
  credenciais.insert(QStringLiteral("URE_DB_USER"), settings.required("URE_DB_USER"));
  credenciais.insert(QStringLiteral("URE_DB_PASSWORD"), senha);
  const Conferencia propria =
      confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("all")}, credenciais);
  ASSERT_EQ(propria.status, 3) << propria.err.toStdString();
  EXPECT_TRUE(propria.err.contains(QStringLiteral("o reparo usa também URE_DB_USER e URE_DB_PASSWORD")))
      << propria.err.toStdString();
  EXPECT_FALSE(propria.err.contains(senha));
}

// A database whose path holds a blank and a quote, and settings named by a relative
// path: the repair line, pasted into a shell in another folder, still reaches that
// database with those settings.
TEST(Check, TheRepairLineSurvivesBlanksQuotesAndARelativeSettingsPath) {
  TestDatabase db(testing_support::SchemaOptions{}, QStringLiteral("unidade d'a b-"));
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000004'"));
  QTemporaryDir pasta;
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("URE_CONFIG"), pasta.filePath(QStringLiteral("s.ini"))));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *chave : {"URE_DB_USER", "URE_DB_PASSWORD", "URE_PACKAGE_KEY"})
    env.remove(QString::fromLatin1(chave));
  env.insert(QStringLiteral("URE_CONFIG"), QStringLiteral("s.ini"));
  QProcess check;
  check.setProcessEnvironment(env);
  check.setWorkingDirectory(pasta.path());
  check.start(QStringLiteral(URE_BIN_DIR "/urederer"),
              {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
               QStringLiteral("1")});
  ASSERT_TRUE(check.waitForFinished(120000));
  const QString err = QString::fromUtf8(check.readAllStandardError());
  ASSERT_EQ(check.exitCode(), 3) << err.toStdString();
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("urederer: para reparar: (.*)\\n$")).match(err);
  ASSERT_TRUE(m.hasMatch()) << err.toStdString();

  QProcess reparo;
  env.remove(QStringLiteral("URE_CONFIG"));
  reparo.setProcessEnvironment(env);
  reparo.setWorkingDirectory(QStringLiteral("/"));
  reparo.start(QStringLiteral("bash"), {QStringLiteral("-c"), m.captured(1)});
  ASSERT_TRUE(reparo.waitForFinished(120000));
  EXPECT_EQ(reparo.exitCode(), 0) << m.captured(1).toStdString() << "\n" << reparo.readAllStandardError().toStdString();
  EXPECT_EQ(confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")}).status,
            0);
}

// A database whose credentials are its own, in a file of that database's settings
// (URE_DB_CONFIG, as the nightly check gives its database file) while URE_CONFIG's file
// has none: the repair line names both files, shows no secret, and pasted into a shell
// with no settings it reaches that database and writes its row there.
TEST(Check, TheRepairLineNamesTheFileThatHoldsTheDatabasesCredentials) {
  TestDatabase db;
  loadGenerated(db, 20, 400);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN2 = QUAN2 + 1 WHERE CD_UNIDADE = 1 AND CADPRO = '0000004'"));
  const plat::Settings settings = plat::Settings::load();
  const QString senha = settings.required("URE_DB_PASSWORD");
  QTemporaryDir pasta;
  const QString geral = pasta.filePath(QStringLiteral("urederer.ini"));
  const QString banco = pasta.filePath(QStringLiteral("unidade.ini"));
  {
    QFile f(geral);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nURE_PACKAGE_KEY=QWERTYUIOPA\nURE_LOCK_TIMEOUT=30\n");
    QFile b(banco);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write(QStringLiteral("BANCO=%1\nUNIDADES=all\nURE_DB_USER=\"%2\"\nURE_DB_PASSWORD=\"%3\"\n")
                .arg(db.connString(), settings.required("URE_DB_USER"), senha)
                .toUtf8());
    ASSERT_TRUE(b.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *chave : {"URE_CONFIG", "URE_DB_CONFIG", "URE_DB_USER", "URE_DB_PASSWORD", "URE_PACKAGE_KEY"})
    env.remove(QString::fromLatin1(chave));
  QProcess check;
  QProcessEnvironment daConferencia = env;
  daConferencia.insert(QStringLiteral("URE_CONFIG"), geral);
  daConferencia.insert(QStringLiteral("URE_DB_CONFIG"), banco);
  check.setProcessEnvironment(daConferencia);
  check.start(QStringLiteral(URE_BIN_DIR "/urederer"),
              {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
               QStringLiteral("all")});
  ASSERT_TRUE(check.waitForFinished(120000));
  const QString err = QString::fromUtf8(check.readAllStandardError());
  ASSERT_EQ(check.exitCode(), 3) << err.toStdString();
  EXPECT_FALSE(err.contains(senha));
  EXPECT_FALSE(err.contains(QStringLiteral("o reparo usa também"))) << err.toStdString();
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("urederer: para reparar: (.*)\\n$")).match(err);
  ASSERT_TRUE(m.hasMatch()) << err.toStdString();
  EXPECT_TRUE(m.captured(1).startsWith(QStringLiteral("URE_DB_CONFIG=%1 URE_CONFIG=%2 ").arg(banco, geral)))
      << m.captured(1).toStdString();

  QProcess reparo;
  reparo.setProcessEnvironment(env);
  reparo.start(QStringLiteral("bash"), {QStringLiteral("-c"), m.captured(1)});
  ASSERT_TRUE(reparo.waitForFinished(120000));
  EXPECT_EQ(reparo.exitCode(), 0) << reparo.readAllStandardError().toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString(),
            QStringLiteral("TERMINOU"));
  EXPECT_EQ(confere({QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), QStringLiteral("1")}).status,
            0);
}

// The repair form's options, refused as the check's are.
TEST(Repair, ContradictingOrMissingOptionsAreUnusable) {
  for (const QStringList &args :
       {QStringList{QStringLiteral("--db"), QStringLiteral("127.0.0.1/3050:/x.fdb")},
        QStringList{QStringLiteral("--db"), QStringLiteral("a:/x"), QStringLiteral("--unit"), QStringLiteral("1"),
                    QStringLiteral("--unit"), QStringLiteral("2")},
        QStringList{QStringLiteral("--db"), QStringLiteral("a:/x"), QStringLiteral("--unit"), QStringLiteral("um")},
        QStringList{QStringLiteral("--unidade"), QStringLiteral("1")}}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("URE_PACKAGE_KEY"), QStringLiteral("QWERTYUIOPA"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(URE_BIN_DIR "/urederer"), args);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
  }
}

}  // namespace
