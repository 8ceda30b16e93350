// The two programs run as the launching system and an operator run them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include "cipher/ECripto.h"
#include "support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

const QString kKey = QStringLiteral("QWERTYUIOPA");

struct Outcome {
  int exitCode = -1;
  qint64 ms = 0;
  QString out, err;
};

QProcessEnvironment environment(const TestDatabase *db) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("URE_PACKAGE_KEY"), kKey);
  env.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
  if (db) {
    env.insert(QStringLiteral("URE_DB_PATH"), db->path());
    env.insert(QStringLiteral("URE_DB_SERVER"), QStringLiteral("127.0.0.1"));
  } else {
    env.insert(QStringLiteral("URE_DB_PATH"), QStringLiteral("/nao/existe/nenhum.fdb"));
  }
  return env;
}

Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
        const QByteArray &input = {}) {
  QProcess p;
  p.setProcessEnvironment(env);
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral(URE_BIN_DIR "/") + program, args);
  p.write(input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
  Outcome r;
  r.ms = t.elapsed();
  r.exitCode = p.exitCode();
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

QProcessEnvironment withoutPackageKey() {
  QProcessEnvironment env = environment(nullptr);
  env.remove(QStringLiteral("URE_PACKAGE_KEY"));
  env.remove(QStringLiteral("URE_CONFIG"));
  return env;
}

QString package(const QString &json) {
  TEvCriptografa c(nullptr);
  c.SetKey(kKey);
  return c.TextToCriptoHex(json);
}

QString jobJson(const TestDatabase &db, const QString &acao, const QString &unidade = QStringLiteral("1")) {
  return QStringLiteral(R"([{"ACAO":"%1","USUARIO":" ","LOGIN":"maria","STRINGCONEXAO":"%2","EXERCICIO":2024,"UNIDADE":%3}])")
      .arg(acao, db.connString(), unidade);
}

class NoJob : public ::testing::TestWithParam<QStringList> {};

TEST_P(NoJob, EndsAboutOneSecondAfterStartWithoutADatabase) {
  const Outcome r = run(QStringLiteral("urederer"), GetParam(), environment(nullptr));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(r.ms, 900);
  EXPECT_LT(r.ms, 5000);
  EXPECT_EQ(r.err, QString()) << r.err.toStdString();  // no database contacted, nothing to say
}

INSTANTIATE_TEST_SUITE_P(Arguments, NoJob,
                         ::testing::Values(QStringList{}, QStringList{QString()}, QStringList{QStringLiteral("  ")},
                                           QStringList{QStringLiteral(" design ")},
                                           QStringList{QStringLiteral("design"), QStringLiteral("extra")}));

TEST(Worker, CapitalDesignIsAPackageThatDoesNotDecode) {
  TestDatabase db;
  const Outcome r = run(QStringLiteral("urederer"), {QStringLiteral("DESIGN")}, environment(&db));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.ms, 5000);
  EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Erro na função JsonToDataset."))) << r.err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

TEST(Worker, OtherActionRecordsStartAndEndUnderItsIndicator) {
  TestDatabase db;
  const QString hex = package(jobJson(db, QStringLiteral(" Teste ")));
  for (int i = 0; i < 2; ++i) {
    // The second run passes lower-case digits with a stray trailing one.
    const QString arg = i == 0 ? hex : hex.toLower() + QStringLiteral("7");
    const Outcome r = run(QStringLiteral("urederer"), {arg}, environment(&db));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, QString()) << r.err.toStdString();
    plat::Dataset row = db.query(QStringLiteral(
        "SELECT INDICADOR, INICIOU, TERMINOU, TEMPO, MEMORIA, MENSAGEM, LOGIN FROM MON_INDICADORES"));
    ASSERT_EQ(row.recordCount(), 1);
    EXPECT_EQ(row.asText(QStringLiteral("INDICADOR")), QStringLiteral("TESTE"));
    for (const char *c : {"INICIOU", "TERMINOU", "TEMPO"}) EXPECT_FALSE(row.isNull(row.fieldIndex(QString::fromLatin1(c)))) << c;
    EXPECT_TRUE(row.asText(QStringLiteral("MEMORIA")).endsWith(QStringLiteral(" Kb")));
    EXPECT_EQ(row.asText(QStringLiteral("MENSAGEM")), QStringLiteral("TERMINOU"));
    EXPECT_EQ(row.asText(QStringLiteral("LOGIN")), QStringLiteral("maria"));
  }
}

TEST(Worker, UnitThatIsNotANumberIsRecordedAsAnError) {
  TestDatabase db;
  const Outcome r = run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("ESTOQUE"), QStringLiteral("\"abc\"")))},
                    environment(&db));
  EXPECT_EQ(r.exitCode, 0);
  const QString msg = db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString();
  EXPECT_TRUE(msg.startsWith(QStringLiteral("ERRO: "))) << msg.toStdString();
  EXPECT_TRUE(msg.contains(QStringLiteral("abc"))) << msg.toStdString();
}

TEST(Worker, AnErrorTheMonitoringTableRefusesIsSaidOnStandardError) {
  TestDatabase db;
  db.exec(QStringLiteral("ALTER TABLE MON_INDICADORES ADD CONSTRAINT CK_SEM_ERRO CHECK (MENSAGEM NOT LIKE 'ERRO:%')"));
  const Outcome r = run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("ESTOQUE"), QStringLiteral("\"abc\"")))},
                        environment(&db));
  EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith(QStringLiteral("urederer: ERRO: "))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("recusado por MON_INDICADORES"))) << r.err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

TEST(Worker, PackageWithoutActionRecordsTheErrorUnderAnEmptyIndicator) {
  TestDatabase db;
  const QString json = QStringLiteral(R"([{"LOGIN":"jose","STRINGCONEXAO":"%1"}])").arg(db.connString());
  run(QStringLiteral("urederer"), {package(json)}, environment(&db));
  plat::Dataset row = db.query(QStringLiteral("SELECT INDICADOR, MENSAGEM, LOGIN FROM MON_INDICADORES"));
  ASSERT_EQ(row.recordCount(), 1);
  EXPECT_EQ(row.asText(0), QString());
  EXPECT_TRUE(row.asText(1).startsWith(QStringLiteral("ERRO: "))) << row.asText(1).toStdString();
  EXPECT_EQ(row.asText(2), QStringLiteral("jose"));
}

TEST(Worker, MissingDatabaseEndsWithinSecondsAndSaysWhyOnStandardError) {
  TestDatabase db;
  QString json = jobJson(db, QStringLiteral("ESTOQUE"));
  json.replace(db.path(), db.path() + QStringLiteral(".nao-existe"));
  QProcessEnvironment env = environment(&db);
  env.insert(QStringLiteral("URE_DB_PATH"), db.path() + QStringLiteral(".nao-existe"));
  const Outcome r = run(QStringLiteral("urederer"), {package(json)}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.ms, 10000);
  EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith(QStringLiteral("urederer: ERRO: "))) << r.err.toStdString();
}

TEST(Worker, MissingPackageKeyIsSaidWithoutSecrets) {
  const Outcome r = run(QStringLiteral("urederer"), {QStringLiteral("0A0B")}, withoutPackageKey());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("URE_PACKAGE_KEY"))) << r.err.toStdString();
}

TEST(Pacote, BuildsAndReadsBackPackages) {
  const QProcessEnvironment env = environment(nullptr);
  Outcome r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("ação")}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QStringLiteral("37A4B239\n"));
  r = run(QStringLiteral("urederer-pacote"), {}, env, QByteArray("A\n"));
  EXPECT_EQ(r.out, QStringLiteral("19\n"));
  r = run(QStringLiteral("urederer-pacote"),
          {QStringLiteral("--decode"),
           QStringLiteral("053a77393729313a7b717e2d1b272c254477402103362109382b564b44222e22335b132dF")},
          env);
  EXPECT_EQ(r.out, QStringLiteral("[{\"ACAO\":\"ESTOQUE\",\"LOGIN\":\"maria\"}]\n"));
}

TEST(Pacote, WithoutAKeyItSaysSoAndFails) {
  const Outcome r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("[]")}, withoutPackageKey());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("URE_PACKAGE_KEY")));
  EXPECT_EQ(r.out, QString());
}

}  // namespace
