// The two programs run as the launching system and an operator run them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cipher/ECripto.h"
#include "stock/write/TravaUnidade.h"
#include "support/Estoque.h"
#include "support/LeitorQueSai.h"
#include "support/Retransmissor.h"
#include "support/TestDatabase.h"

using testing_support::Retransmissor;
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
  return QStringLiteral(
             R"([{"ACAO":"%1","USUARIO":" ","LOGIN":"maria","STRINGCONEXAO":"%2","EXERCICIO":2024,"UNIDADE":%3}])")
      .arg(acao, db.connString(), unidade);
}

class NoJob : public ::testing::TestWithParam<QStringList> {};

TEST_P(NoJob, EndsWithoutADatabaseOrAWord) {
  const Outcome r = run(QStringLiteral("urederer"), GetParam(), environment(nullptr));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, QString()) << r.err.toStdString();  // no database contacted, nothing to say
}

INSTANTIATE_TEST_SUITE_P(Arguments, NoJob,
                         ::testing::Values(QStringList{}, QStringList{QString()}, QStringList{QStringLiteral("  ")},
                                           QStringList{QStringLiteral(" design ")},
                                           QStringList{QStringLiteral("design"), QStringLiteral("extra")}));

// Arguments that are not a usable package: status 2, no row, and a word on what to check.
struct Unusable {
  const char *name;
  QString argument;
  const char *said;  // a line of standard error holds this
};

class UnusablePackage : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusablePackage, EndsWithStatusTwoAndSaysWhy) {
  TestDatabase db;
  const Outcome r = run(QStringLiteral("urederer"), {GetParam().argument}, environment(&db));
  EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  EXPECT_LT(r.ms, 10000);
  EXPECT_TRUE(r.err.contains(QString::fromUtf8(GetParam().said))) << r.err.toStdString();
  EXPECT_TRUE(r.err.endsWith(QStringLiteral("urederer: desfecho: pacote ou configuração inutilizável (status 2)\n")))
      << r.err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UnusablePackage,
    ::testing::Values(
        // "DESIGN" in capitals is a package; it deciphers to text that is not JSON.
        Unusable{"CapitalDesign", QStringLiteral("DESIGN"), "o texto decifrado não é JSON"},
        Unusable{"OneCharacter", QStringLiteral("A"), "o pacote decifrou em texto vazio"},
        Unusable{"PlainJson", QStringLiteral(R"([{"ACAO":"ESTOQUE"}])"), "a chave do pacote (URE_PACKAGE_KEY)"},
        Unusable{"NotAnArray", package(QStringLiteral(R"({"ACAO":"ESTOQUE"})")), "deve ser um array de objetos"},
        // A connection string that would reach another database than the one it names, or none.
        Unusable{
            "PortCutShort",
            package(QStringLiteral(
                R"([{"ACAO":"ESTOQUE","STRINGCONEXAO":"127.0.0.1/3050999:/x.fdb","EXERCICIO":2024,"UNIDADE":1}])")),
            "a porta '3050999' não é um número de 1 a 65535"},
        Unusable{"NoDatabase",
                 package(QStringLiteral(
                     R"([{"ACAO":"ESTOQUE","STRINGCONEXAO":"127.0.0.1/3050","EXERCICIO":2024,"UNIDADE":1}])")),
                 "falta ':' antes do banco"},
        // Deep enough to overflow a recursive reader's stack.
        Unusable{"DeeplyNested", package(QString(60000, QLatin1Char('['))), "Erro na função JsonToDataset."}),
    [](const ::testing::TestParamInfo<Unusable> &i) { return std::string(i.param.name); });

// --help and --version answer at once, without a database or a display.
TEST(Worker, HelpAndVersionAnswerWithoutADatabase) {
  for (const char *flag : {"--help", "--version"}) {
    const Outcome r = run(QStringLiteral("urederer"), {QString::fromLatin1(flag)}, environment(nullptr));
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_TRUE(r.out.startsWith(QString::fromLatin1(flag) == QStringLiteral("--help") ? QStringLiteral("uso: urederer")
                                                                                       : QStringLiteral("urederer ")))
        << r.out.toStdString();
    EXPECT_EQ(r.err, QString()) << r.err.toStdString();
  }
}

// A display that cannot be opened: the offscreen platform, said once; the run goes on.
TEST(Worker, DisplayThatDoesNotOpenFallsBackToOffscreen) {
  TestDatabase db;
  QProcessEnvironment env = environment(&db);
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":77"));
  const Outcome r = run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("TESTE")))}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.startsWith(
      QStringLiteral("urederer: a tela :77 não pôde ser aberta; a janela segue sem tela (offscreen)\n")))
      << r.err.toStdString();
  EXPECT_EQ(r.err.count(QStringLiteral("offscreen")), 1);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES")).toString(), QStringLiteral("TERMINOU"));
}

// Nobody reads what the worker says any more: the job still runs, its row ends TERMINOU and
// its status says so. The display that does not open is said before the job starts, the
// summary after its row is written; neither write may end the process.
TEST(Worker, AReaderThatWentAwayEndsNeitherTheJobNorItsStatus) {
  TestDatabase db;
  QProcessEnvironment env = environment(&db);
  env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":77"));
  const int status = testing_support::RodaComLeitorQueSai(QStringLiteral("urederer"),
                                                          {package(jobJson(db, QStringLiteral("TESTE")))}, env, 0, true)
                         .status;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES")).toString(), QStringLiteral("TERMINOU"));
}

// The settings file made readable by any account: the job and the check say so, naming
// the secrets it holds and never their values, and run.
TEST(Worker, SecretsInASettingsFileAnyAccountReadsAreSaidAndTheRunGoesOn) {
  TestDatabase db;
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("aberto.ini"));
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("URE_CONFIG"), ini));
  ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  const QString senha = QSettings(ini, QSettings::IniFormat).value(QStringLiteral("URE_DB_PASSWORD")).toString();
  ASSERT_FALSE(senha.isEmpty());
  QProcessEnvironment env = environment(&db);
  env.insert(QStringLiteral("URE_CONFIG"), ini);
  const QString aviso = QStringLiteral(
                            "urederer: aviso: o arquivo indicado por URE_CONFIG (%1) pode ser lido por "
                            "qualquer conta e guarda URE_DB_PASSWORD")
                            .arg(ini);
  const Outcome job = run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("TESTE")))}, env);
  EXPECT_EQ(job.exitCode, 0) << job.err.toStdString();
  EXPECT_TRUE(job.err.startsWith(aviso)) << job.err.toStdString();
  const Outcome check = run(QStringLiteral("urederer"),
                            {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(),
                             QStringLiteral("--unit"), QStringLiteral("all")},
                            env);
  EXPECT_EQ(check.exitCode, 1) << check.err.toStdString();  // a database with no unit
  EXPECT_TRUE(check.err.startsWith(aviso)) << check.err.toStdString();
  EXPECT_FALSE(job.err.contains(senha) || check.err.contains(senha));
}

// A setting out of its range is an error naming the key; the job does not run.
TEST(Worker, InvalidSettingsEndWithStatusTwo) {
  TestDatabase db;
  for (const auto &[chave, valor] :
       std::vector<std::pair<QString, QString>>{{QStringLiteral("URE_POOL_THREADS"), QStringLiteral("abc")},
                                                {QStringLiteral("URE_POOL_THREADS"), QStringLiteral("0")},
                                                {QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("-5")},
                                                {QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("10s")},
                                                {QStringLiteral("URE_CHANGES_DIR"), QStringLiteral("/nao/existe")}}) {
    QProcessEnvironment env = environment(&db);
    env.insert(chave, valor);
    const Outcome r = run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("ESTOQUE")))}, env);
    EXPECT_EQ(r.exitCode, 2) << chave.toStdString() << "=" << valor.toStdString();
    EXPECT_TRUE(r.err.contains(chave)) << r.err.toStdString();
  }
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES WHERE MENSAGEM = 'INICIOU'")).toInt(), 0);
}

TEST(Worker, OtherActionRecordsStartAndEndUnderItsIndicator) {
  TestDatabase db;
  const QString hex = package(jobJson(db, QStringLiteral(" Teste ")));
  for (int i = 0; i < 2; ++i) {
    // The second run passes lower-case digits with a stray trailing one.
    const QString arg = i == 0 ? hex : hex.toLower() + QStringLiteral("7");
    const Outcome r = run(QStringLiteral("urederer"), {arg}, environment(&db));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, QStringLiteral("urederer: ação TESTE, unidade 1, login maria\n"
                                    "urederer: banco: ") +
                         db.described() +
                         QStringLiteral("\n"
                                        "urederer: a ação TESTE não tem trabalho neste programa: só o início e o fim "
                                        "foram registrados\n"
                                        "urederer: desfecho: TERMINOU (status 0)\n"));
    plat::Dataset row = db.query(
        QStringLiteral("SELECT INDICADOR, INICIOU, TERMINOU, TEMPO, MEMORIA, MENSAGEM, LOGIN FROM MON_INDICADORES"));
    ASSERT_EQ(row.recordCount(), 1);
    EXPECT_EQ(row.asText(QStringLiteral("INDICADOR")), QStringLiteral("TESTE"));
    for (const char *c : {"INICIOU", "TERMINOU", "TEMPO"})
      EXPECT_FALSE(row.isNull(row.fieldIndex(QString::fromLatin1(c)))) << c;
    EXPECT_TRUE(row.asText(QStringLiteral("MEMORIA")).endsWith(QStringLiteral(" Kb")));
    EXPECT_EQ(row.asText(QStringLiteral("MENSAGEM")), QStringLiteral("TERMINOU"));
    EXPECT_EQ(row.asText(QStringLiteral("LOGIN")), QStringLiteral("maria"));
  }
}

// Control characters in a package's values are shown escaped: a NUL does not cut the
// summary's line.
TEST(Worker, ControlCharactersInValuesAreShownEscaped) {
  TestDatabase db;
  const QString json =
      QStringLiteral(
          R"([{"ACAO":"TESTE","USUARIO":" ","LOGIN":"ma\u0000ri\u0007a","STRINGCONEXAO":"%1","EXERCICIO":2024,"UNIDADE":1}])")
          .arg(db.connString());
  const Outcome r = run(QStringLiteral("urederer"), {package(json)}, environment(&db));
  EXPECT_TRUE(r.err.startsWith(QStringLiteral("urederer: ação TESTE, unidade 1, login ma\\x00ri\\x07a\n")))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.endsWith(QStringLiteral("urederer: desfecho: TERMINOU (status 0)\n"))) << r.err.toStdString();
}

// A package value that is not a number, read after the package's connection string:
// the error row goes to the package's database, not to the default one.
class ValueThatIsNotANumber : public ::testing::TestWithParam<const char *> {};

TEST_P(ValueThatIsNotANumber, IsRecordedAsAnErrorInThePackagesDatabase) {
  TestDatabase db, padrao;
  QString json = jobJson(db, QStringLiteral("ESTOQUE"));
  json.replace(QRegularExpression(QStringLiteral("\"%1\":[0-9]+").arg(QString::fromLatin1(GetParam()))),
               QStringLiteral("\"%1\":\"abc\"").arg(QString::fromLatin1(GetParam())));
  ASSERT_TRUE(json.contains(QStringLiteral("\"abc\""))) << json.toStdString();
  const Outcome r = run(QStringLiteral("urederer"), {package(json)}, environment(&padrao));
  EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  const QString msg =
      db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'")).toString();
  EXPECT_TRUE(msg.startsWith(QStringLiteral("ERRO: "))) << msg.toStdString();
  EXPECT_TRUE(msg.contains(QStringLiteral("abc"))) << msg.toStdString();
  EXPECT_EQ(padrao.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, ValueThatIsNotANumber, ::testing::Values("UNIDADE", "EXERCICIO"));

// An error row the table refuses is said on standard error, and the close check's row
// still goes in: the row never stays at INICIOU.
TEST(Worker, AnErrorTheMonitoringTableRefusesIsSaidAndTheRowStillEnds) {
  TestDatabase db;
  db.exec(QStringLiteral("ALTER TABLE MON_INDICADORES ADD CONSTRAINT CK_SEM_ERRO CHECK (MENSAGEM NOT LIKE 'ERRO:%')"));
  const Outcome r = run(QStringLiteral("urederer"),
                        {package(jobJson(db, QStringLiteral("ESTOQUE"), QStringLiteral("\"abc\"")))}, environment(&db));
  EXPECT_TRUE(r.err.contains(QStringLiteral("\nurederer: ERRO: 'abc'"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("\nurederer: MON_INDICADORES recusou a linha ERRO de ESTOQUE\n")))
      << r.err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES")).toString(),
            QStringLiteral("O processo foi interrompido no servidor"));
}

// Texts longer than their columns are cut to the columns' widths, so the rows are written.
TEST(Worker, LongActionLoginAndMessageAreCutToTheirColumns) {
  TestDatabase db;
  db.exec(QStringLiteral("DROP TABLE MON_INDICADORES"));
  db.exec(
      QStringLiteral("CREATE TABLE MON_INDICADORES (INDICADOR VARCHAR(8) NOT NULL PRIMARY KEY, INICIOU TIME, "
                     "TERMINOU TIME, TEMPO TIME, MEMORIA VARCHAR(40), MENSAGEM VARCHAR(30), LOGIN VARCHAR(30))"));
  const QString login = QStringLiteral("maria.da.silva.santos.oliveira.x");  // 32 characters
  QString json = jobJson(db, QStringLiteral("Indicador longo"));
  json.replace(QStringLiteral("\"maria\""), QLatin1Char('"') + login + QLatin1Char('"'));
  Outcome r = run(QStringLiteral("urederer"), {package(json)}, environment(&db));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  plat::Dataset row = db.query(QStringLiteral("SELECT INDICADOR, MENSAGEM, LOGIN FROM MON_INDICADORES"));
  ASSERT_EQ(row.recordCount(), 1);
  EXPECT_EQ(row.asText(0), QStringLiteral("INDICADO"));
  EXPECT_EQ(row.asText(1), QStringLiteral("TERMINOU"));
  EXPECT_EQ(row.asText(2), login.left(30));

  // A failure of the same action: the error message cut to MENSAGEM's 30 characters.
  json.replace(QStringLiteral("\"UNIDADE\":1"), QStringLiteral("\"UNIDADE\":\"abc\""));
  r = run(QStringLiteral("urederer"), {package(json)}, environment(&db));
  EXPECT_EQ(r.exitCode, 2);
  row = db.query(QStringLiteral("SELECT INDICADOR, MENSAGEM FROM MON_INDICADORES"));
  ASSERT_EQ(row.recordCount(), 1);
  EXPECT_EQ(row.asText(1), QStringLiteral("ERRO: 'abc' não é um valor int"));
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
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.ms, 10000);
  // The cause once; the row that could not be written points back to it.
  EXPECT_EQ(r.err.section(QLatin1Char('\n'), 1, 1),
            QStringLiteral("urederer: banco: %1.nao-existe").arg(db.described(false)));
  const QString erro = r.err.section(QLatin1Char('\n'), 2, 2);
  EXPECT_TRUE(erro.startsWith(QStringLiteral("urederer: ERRO: "))) << r.err.toStdString();
  EXPECT_EQ(r.err.count(erro.mid(16)), 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("não foi gravada: a mesma causa\n"))) << r.err.toStdString();
}

// A server that accepts connections and never answers: the kernel completes the
// handshakes, nobody reads. Bound to a port of four digits (the connection string's
// port has at most four).
class ServidorMudo {
 public:
  ServidorMudo() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int p = 3900; p < 4000 && porta_ == 0; ++p) {
      a.sin_port = htons(static_cast<uint16_t>(p));
      if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) porta_ = p;
    }
    if (porta_ != 0 && listen(fd_, 8) != 0) porta_ = 0;
  }
  ~ServidorMudo() { close(fd_); }
  bool pronto() const { return fd_ >= 0 && porta_ != 0; }
  // The package of an ESTOQUE job on this server.
  QString pacote() const {
    return package(
        QStringLiteral(
            R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"maria","STRINGCONEXAO":"127.0.0.1/%1:/dados/unidade.fdb","EXERCICIO":2024,"UNIDADE":1}])")
            .arg(porta_));
  }
  // Waits, at most `ms`, for a client's connection to be pending.
  bool chamado(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }

 private:
  int fd_ = -1;
  int porta_ = 0;
};

// A server that accepts the connection and never answers: the worker ends within the
// connect timeout (for the job's login and the row's), plus the first tick.
TEST(Worker, SilentServerEndsWithinTheConnectTimeout) {
  ServidorMudo mudo;
  ASSERT_TRUE(mudo.pronto());
  QProcessEnvironment env = environment(nullptr);
  env.insert(QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("2"));
  const Outcome r = run(QStringLiteral("urederer"), {mudo.pacote()}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.ms, 1000 + 2 * 2000 + 4000) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("o servidor não respondeu em 2 s"))) << r.err.toStdString();
}

// A name service that takes queries and never answers: the server's name cannot be
// looked up, and the lookup (the system's, before any socket to the server exists)
// holds the login for the resolver's own timeout, not the connect timeout. The server,
// never asked, is not said to be silent; the time the lookup took is said. The check
// runs in a mount namespace of its own, whose resolver names such a name service.
TEST(Worker, ANameServiceThatDoesNotAnswerIsNotTakenForASilentServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace and port 53 need root";
  {
    // A chroot or most containers do not let even root make a mount namespace.
    QProcess tenta;
    tenta.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("true")});
    if (!tenta.waitForFinished(30000) || tenta.exitStatus() != QProcess::NormalExit || tenta.exitCode() != 0) {
      GTEST_SKIP() << "esta máquina não deixa criar um mount namespace (unshare --mount): "
                   << QString::fromUtf8(tenta.readAllStandardError()).trimmed().toStdString();
    }
  }
  const int mudo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mudo, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = inet_addr("127.0.0.77");
  ASSERT_EQ(::bind(mudo, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << std::strerror(errno);
  QTemporaryDir pasta;
  const QString resolv = pasta.filePath(QStringLiteral("resolv.conf"));
  {
    QFile f(resolv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nameserver 127.0.0.77\noptions timeout:3 attempts:1\n");
  }
  QProcessEnvironment env = environment(nullptr);
  env.insert(QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("1"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("unshare"),
          {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
           QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && exec \"$@\""), resolv,
           QStringLiteral(URE_BIN_DIR "/urederer"), QStringLiteral("--check"), QStringLiteral("--db"),
           QStringLiteral("servidor-da-unidade.exemplo.invalid/3050:/dados/unidade.fdb"), QStringLiteral("--unit"),
           QStringLiteral("1")});
  ASSERT_TRUE(p.waitForFinished(120000));
  ::close(mudo);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("não respondeu em 1 s"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("Failed to locate host machine"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("a consulta do nome do servidor levou "))) << err.toStdString();
}

// A server that answers the login's first message and then stalls: the login is cut
// at the connect timeout instead of waiting for good, and the server is held silent,
// so the error row's login to it is refused at once rather than waiting as long again.
TEST(Worker, AServerThatStallsInTheMiddleOfTheLoginIsGivenUpAtTheConnectTimeout) {
  TestDatabase db;
  Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  rede.CalaAposResposta();
  QString json = jobJson(db, QStringLiteral("ESTOQUE"));
  json.replace(db.connString(), rede.conexao(db.path()));
  QProcessEnvironment env = environment(&db);
  env.insert(QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("2"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {package(json)});
  ASSERT_TRUE(p.waitForStarted());
  const bool terminou = p.waitForFinished(60000);
  if (!terminou) p.kill();
  const QString err = QString::fromUtf8(p.readAllStandardError());
  ASSERT_TRUE(terminou) << "the login waited for the stalled server: " << err.toStdString();
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("o servidor não respondeu em 2 s ao conectar em ") + rede.conexao(db.path())))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("desfecho: ERRO (status 1)"))) << err.toStdString();
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

// Whether the process blocks SIGTERM already: its signal thread then takes it.
bool tomaSinais(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray &linha : f.readAll().split('\n')) {
    if (linha.startsWith("SigBlk:")) return (linha.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A stop before the job starts: status 1, a line on standard error, no row.
TEST(Worker, StopBeforeTheJobStartsEndsWithStatusOneAndNoRow) {
  TestDatabase db;
  QProcess p;
  p.setProcessEnvironment(environment(&db));
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {package(jobJson(db, QStringLiteral("ESTOQUE")))});
  ASSERT_TRUE(p.waitForStarted());
  QElapsedTimer t;
  t.start();
  while (!tomaSinais(p.processId()) && t.elapsed() < 10000) QThread::msleep(1);
  ASSERT_TRUE(tomaSinais(p.processId()));
  kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_EQ(err, QStringLiteral("urederer: interrompido antes de começar: nenhum trabalho foi feito e nenhuma linha "
                                "foi gravada\nurederer: desfecho: INTERROMPIDO (status 1)\n"));
  EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

// A stop while the login waits for a server that never answers: the login is abandoned
// and the worker ends within two seconds, not at the connect timeout.
TEST(Worker, StopDuringTheLoginEndsWithinTwoSeconds) {
  ServidorMudo mudo;
  ASSERT_TRUE(mudo.pronto());
  QProcessEnvironment env = environment(nullptr);
  env.insert(QStringLiteral("URE_DB_CONNECT_TIMEOUT"), QStringLiteral("120"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {mudo.pacote()});
  ASSERT_TRUE(p.waitForStarted());
  ASSERT_TRUE(mudo.chamado(30000));  // the login is waiting
  QElapsedTimer t;
  t.start();
  kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_LT(t.elapsed(), 2000);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("urederer: interrompido durante o login"))) << err.toStdString();
  EXPECT_TRUE(err.endsWith(QStringLiteral("urederer: desfecho: INTERROMPIDO (status 1)\n"))) << err.toStdString();
}

// The connection to the server drops while the last row is written, and the server
// cannot be reached for two more tries: the row is tried again until it goes in, so it
// never stays at INICIOU.
TEST(Worker, LastRowIsTriedAgainWhileTheServerIsAway) {
  TestDatabase db;
  Retransmissor rede;
  ASSERT_NE(rede.porta(), 0);
  // The first TERMINOU write is held on the server until G_LIBERA is raised; MARCA says
  // it is there.
  db.exec(QStringLiteral("CREATE TABLE MARCA (N INTEGER)"));
  db.exec(QStringLiteral("CREATE SEQUENCE G_LIBERA"));
  db.exec(
      QStringLiteral("CREATE TRIGGER T_RETEM FOR MON_INDICADORES BEFORE INSERT OR UPDATE AS BEGIN "
                     "IF (NEW.MENSAGEM = 'TERMINOU' AND NOT EXISTS (SELECT 1 FROM MARCA)) THEN BEGIN "
                     "IN AUTONOMOUS TRANSACTION DO INSERT INTO MARCA VALUES (1); "
                     "WHILE (GEN_ID(G_LIBERA, 0) = 0) DO BEGIN END END END"));
  QString json = jobJson(db, QStringLiteral("TESTE"));
  json.replace(db.connString(), rede.conexao(db.path()));
  QProcess p;
  p.setProcessEnvironment(environment(&db));
  p.start(QStringLiteral(URE_BIN_DIR "/urederer"), {package(json)});
  ASSERT_TRUE(p.waitForStarted());
  QElapsedTimer t;
  t.start();
  auto marcado = [&] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM MARCA")).toInt() == 1; };
  while (!marcado() && t.elapsed() < 60000) QThread::msleep(20);
  ASSERT_TRUE(marcado());
  rede.Corta(2);
  const bool terminou = p.waitForFinished(60000);
  const QString mensagem = db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES")).toString();
  db.scalar(QStringLiteral("SELECT GEN_ID(G_LIBERA, 1) FROM RDB$DATABASE"));  // the held write may end now
  ASSERT_TRUE(terminou);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
  EXPECT_EQ(mensagem, QStringLiteral("TERMINOU"));
  EXPECT_EQ(rede.Recusadas(), 2);
  EXPECT_FALSE(err.contains(QStringLiteral("não foi gravada"))) << err.toStdString();
}

TEST(Worker, MissingPackageKeyIsSaidWithoutSecrets) {
  const Outcome r = run(QStringLiteral("urederer"), {QStringLiteral("0A0B")}, withoutPackageKey());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("URE_PACKAGE_KEY"))) << r.err.toStdString();
}

TEST(Pacote, BuildsAndReadsBackPackages) {
  const QProcessEnvironment env = environment(nullptr);
  const QString json = QStringLiteral(
      R"([{"acao":"Estoque","USUARIO":"José","LOGIN":"jose","STRINGCONEXAO":"SRV:/d/u.fdb","EXERCICIO":2024,"UNIDADE":7}])");
  Outcome r = run(QStringLiteral("urederer-pacote"), {json}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, package(json) + QLatin1Char('\n'));
  r = run(QStringLiteral("urederer-pacote"), {}, env, json.toUtf8() + "\n");  // the same from standard input
  EXPECT_EQ(r.out, package(json) + QLatin1Char('\n'));
  r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("--decode"), package(json)}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, json + QLatin1Char('\n'));
  r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("--help")}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith(QStringLiteral("uso: urederer-pacote"))) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("STRINGCONEXAO"))) << r.out.toStdString();
  r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("--version")}, env);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith(QStringLiteral("urederer-pacote 1."))) << r.out.toStdString();
}

// What the worker could not use is refused with a word on why, and nothing is printed.
TEST(Pacote, RefusesWhatTheWorkerCouldNotUse) {
  const QProcessEnvironment env = environment(nullptr);
  struct Case {
    QStringList args;
    int status;
    const char *said;
  };
  const Case cases[] = {
      {{QStringLiteral("--help-me")}, 2, "uso: urederer-pacote"},
      {{QStringLiteral("[{\"ACAO\":")}, 1, "o texto não é JSON válido"},
      {{QStringLiteral(R"({"ACAO":"ESTOQUE"})")}, 1, "array de objetos"},
      {{QStringLiteral(R"([{"ACAO":"ESTOQUE","LOGIN":"maria","UNIDADE":1}])")},
       1,
       "faltam chaves: USUARIO, STRINGCONEXAO, EXERCICIO"},
      // Values the worker refuses: a unit or year that is not a whole number of 32 bits,
      // a connection string whose port or database cannot be used.
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050:/b","EXERCICIO":2024,"UNIDADE":"abc"}])")},
       1,
       "'abc' não é um valor inteiro"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050:/b","EXERCICIO":2024,"UNIDADE":null}])")},
       1,
       "'null' não é um valor inteiro"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050:/b","EXERCICIO":2024,"UNIDADE":1.5}])")},
       1,
       "não é um valor inteiro"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050:/b","EXERCICIO":2024,"UNIDADE":2147483648}])")},
       1,
       "UNIDADE fora do intervalo"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050:/b","EXERCICIO":"2x","UNIDADE":1}])")},
       1,
       "'2x' não é um valor inteiro"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050999:/b","EXERCICIO":2024,"UNIDADE":1}])")},
       1,
       "a porta '3050999'"},
      {{QString::fromUtf8(
           R"([{"ACAO":"ESTOQUE","USUARIO":"","LOGIN":"m","STRINGCONEXAO":"S/3050","EXERCICIO":2024,"UNIDADE":1}])")},
       1,
       "falta ':'"},
      // Not a package of this key: garbage, and a package ciphered with another key.
      {{QStringLiteral("--decode"), QStringLiteral("0A0B0C0D0E0F")}, 1, "não decifra em JSON"},
      {{QStringLiteral("--decode"),
        [] {
          TEvCriptografa outra(nullptr);
          outra.SetKey(QStringLiteral("ZXCVBNMASDF"));
          return outra.TextToCriptoHex(QStringLiteral(R"([{"ACAO":"ESTOQUE"}])"));
        }()},
       1,
       "não decifra em JSON"},
  };
  for (const Case &c : cases) {
    const Outcome r = run(QStringLiteral("urederer-pacote"), c.args, env);
    EXPECT_EQ(r.exitCode, c.status) << c.args.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.said))) << r.err.toStdString();
    EXPECT_EQ(r.out, QString()) << c.args.join(QLatin1Char(' ')).toStdString();
  }
}

TEST(Pacote, WithoutAKeyItSaysSoAndFails) {
  const Outcome r = run(QStringLiteral("urederer-pacote"), {QStringLiteral("[]")}, withoutPackageKey());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains(QStringLiteral("URE_PACKAGE_KEY")));
  EXPECT_EQ(r.out, QString());
}

}  // namespace

namespace {

// Every row and status true. Each case runs the worker on a unit of its own database
// and says what the process ends with, what it says, and what MON_INDICADORES holds
// afterwards (the row of the unit's ESTOQUE indicator; "-" for no row at all).
struct Verdade {
  const char *nome;
  // Prepares the database; returns the worker's arguments.
  std::function<QStringList(TestDatabase &, QProcessEnvironment &)> prepara;
  int status;
  const char *diz;    // on standard error
  const char *linha;  // MENSAGEM afterwards, or "-"
};

class TrueOutcome : public ::testing::TestWithParam<Verdade> {};

QString mensagemDe(TestDatabase &db) {
  const plat::Dataset d = db.query(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"));
  return d.isEmpty() ? QStringLiteral("-") : d.asText(0);
}

QStringList reparo(TestDatabase &db, const QString &unidade) {
  return {QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"), unidade};
}

TEST_P(TrueOutcome, StatusWordsAndRowSayWhatHappened) {
  const Verdade &c = GetParam();
  TestDatabase db;
  testing_support::estoque::loadGenerated(db, 12, 200);
  QProcessEnvironment env = environment(&db);
  const QStringList args = c.prepara(db, env);
  const Outcome r = run(QStringLiteral("urederer"), args, env);
  EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.diz))) << r.err.toStdString();
  EXPECT_EQ(mensagemDe(db), QString::fromUtf8(c.linha));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrueOutcome,
    ::testing::Values(
        // Firebird takes at most 32767 s in a transaction's lock timeout.
        Verdade{"LockTimeoutPastWhatTheServerTakes",
                [](TestDatabase &db, QProcessEnvironment &env) {
                  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("40000"));
                  return QStringList{package(jobJson(db, QStringLiteral("ESTOQUE")))};
                },
                2, "URE_LOCK_TIMEOUT deve ser um número inteiro de 1 a 32767", "-"},
        Verdade{"LockTimeoutAtTheMost",
                [](TestDatabase &db, QProcessEnvironment &env) {
                  env.insert(QStringLiteral("URE_LOCK_TIMEOUT"), QStringLiteral("32767"));
                  return QStringList{package(jobJson(db, QStringLiteral("ESTOQUE")))};
                },
                0, "desfecho: TERMINOU (status 0)", "TERMINOU"},
        // A unit with nothing to recalculate ends as the check ends it.
        Verdade{"RepairOfAUnitThatDoesNotExist",
                [](TestDatabase &db, QProcessEnvironment &) { return reparo(db, QStringLiteral("71")); }, 1,
                "a unidade 71 não tem movimento nem estoque neste banco",
                "ERRO: a unidade 71 não tem movimento nem estoque neste banco"},
        Verdade{"RepairOfUnitZero",
                [](TestDatabase &db, QProcessEnvironment &) { return reparo(db, QStringLiteral("0")); }, 1,
                "a unidade 0 não tem movimento", "ERRO: a unidade 0 não tem movimento nem estoque neste banco"},
        Verdade{"RepairOfANegativeUnit",
                [](TestDatabase &db, QProcessEnvironment &) { return reparo(db, QStringLiteral("-1")); }, 1,
                "a unidade -1 não tem movimento", "ERRO: a unidade -1 não tem movimento nem estoque neste banco"},
        // An unusable --db writes no row, neither there nor into the settings' database.
        Verdade{"UnusableDatabaseStringWritesNoRowAnywhere",
                [](TestDatabase &, QProcessEnvironment &) {
                  return QStringList{QStringLiteral("--db"), QStringLiteral("127.0.0.1/30a1:/x.fdb"),
                                     QStringLiteral("--unit"), QStringLiteral("1")};
                },
                2, "a porta '30A1' não é um número", "-"},
        // Option values that are options are unusable input, never a help request.
        Verdade{"UnitThatIsAnOption",
                [](TestDatabase &db, QProcessEnvironment &) {
                  return QStringList{QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
                                     QStringLiteral("--help")};
                },
                2, "--unit espera um valor, não a opção --help", "-"},
        Verdade{"DatabaseThatIsAnOption",
                [](TestDatabase &, QProcessEnvironment &) {
                  return QStringList{QStringLiteral("--db"), QStringLiteral("--help"), QStringLiteral("--unit"),
                                     QStringLiteral("1")};
                },
                2, "--db espera um valor, não a opção --help", "-"}),
    [](const ::testing::TestParamInfo<Verdade> &i) { return std::string(i.param.nome); });

// A second job of a unit that another job recalculates is refused before it writes
// anything: the running job's row stays as that job wrote it, and the status says so.
TEST(TrueOutcome, ARefusedJobLeavesTheRunningJobsRowAlone) {
  TestDatabase db;
  testing_support::estoque::loadGenerated(db, 12, 200);
  db.exec(
      QStringLiteral("INSERT INTO MON_INDICADORES (INDICADOR, INICIOU, MENSAGEM, LOGIN) "
                     "VALUES ('ESTOQUE', '11:00:00', 'INICIOU', 'ana')"));
  const TTravaUnidade outro(db.params(), 1);  // the job that runs
  const Outcome r =
      run(QStringLiteral("urederer"), {package(jobJson(db, QStringLiteral("ESTOQUE")))}, environment(&db));
  EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("recusado: outro recálculo do estoque da unidade 1")))
      << r.err.toStdString();
  plat::Dataset linha = db.query(QStringLiteral(
      "SELECT MENSAGEM, LOGIN, CAST(INICIOU AS VARCHAR(20)) FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"));
  EXPECT_EQ(linha.asText(0), QStringLiteral("INICIOU"));
  EXPECT_EQ(linha.asText(1), QStringLiteral("ana"));
  EXPECT_TRUE(linha.asText(2).startsWith(QStringLiteral("11:00:00"))) << linha.asText(2).toStdString();
}

// The settings' own database is never written by a job that names another one.
TEST(TrueOutcome, AnUnusableDatabaseStringLeavesTheSettingsDatabaseAlone) {
  TestDatabase outro;
  QProcessEnvironment env = environment(&outro);  // URE_DB_PATH names it
  const Outcome r = run(
      QStringLiteral("urederer"),
      {QStringLiteral("--db"), QStringLiteral("127.0.0.1/30a1:/x.fdb"), QStringLiteral("--unit"), QStringLiteral("1")},
      env);
  EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  EXPECT_EQ(outro.scalar(QStringLiteral("SELECT COUNT(*) FROM MON_INDICADORES")).toInt(), 0);
}

// Help only for "--help" alone; a "--check" that is not the first argument is unusable
// input, said as the plugin says it when --nagios is there.
struct Linha {
  const char *nome;
  QStringList args;
  int status;
  const char *saida;  // standard output starts with it ("" for empty)
  const char *diz;    // standard error holds it
};

class CommandLine : public ::testing::TestWithParam<Linha> {};

TEST_P(CommandLine, IsReadAsWritten) {
  const Linha &c = GetParam();
  const Outcome r = run(QStringLiteral("urederer"), c.args, environment(nullptr));
  EXPECT_EQ(r.exitCode, c.status) << r.err.toStdString();
  if (*c.saida) {
    EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.saida))) << r.out.toStdString();
  } else {
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
  }
  EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.diz))) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(Linha{"HelpAlone", {QStringLiteral("--help")}, 0, "uso: urederer PACOTE", ""},
                      Linha{"HelpAsTheCheckUnit",
                            {QStringLiteral("--check"), QStringLiteral("--db"), QStringLiteral("h:/x.fdb"),
                             QStringLiteral("--unit"), QStringLiteral("--help")},
                            2,
                            "",
                            "--unit espera um valor, não a opção --help"},
                      Linha{"HelpAsThePluginsUnit",
                            {QStringLiteral("--check"), QStringLiteral("--nagios"), QStringLiteral("--db"),
                             QStringLiteral("h:/x.fdb"), QStringLiteral("--unit"), QStringLiteral("--help")},
                            3,
                            "URederer UNKNOWN",
                            "--unit espera um valor"},
                      Linha{"MetricsThatIsAnOption",
                            {QStringLiteral("--check"), QStringLiteral("--db"), QStringLiteral("h:/x.fdb"),
                             QStringLiteral("--unit"), QStringLiteral("1"), QStringLiteral("--metrics"),
                             QStringLiteral("-w")},
                            2,
                            "",
                            "--metrics espera um valor, não a opção -w"},
                      Linha{"EqualThresholds",
                            {QStringLiteral("--check"), QStringLiteral("--nagios"), QStringLiteral("-w"),
                             QStringLiteral("2"), QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("--db"),
                             QStringLiteral("127.0.0.1/1:/x.fdb"), QStringLiteral("--unit"), QStringLiteral("1")},
                            3,
                            "URederer UNKNOWN - a conferência não pôde ser concluída",
                            "a conferência não pôde ser concluída"},
                      Linha{"CheckAfterAnOption",
                            {QStringLiteral("--nagios"), QStringLiteral("--check"), QStringLiteral("--db"),
                             QStringLiteral("h:/x.fdb"), QStringLiteral("--unit"), QStringLiteral("1")},
                            3,
                            "URederer UNKNOWN",
                            "--check deve ser o primeiro argumento"}),
    [](const ::testing::TestParamInfo<Linha> &i) { return std::string(i.param.nome); });

}  // namespace
