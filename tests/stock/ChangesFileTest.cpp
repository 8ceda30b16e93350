// The changes file in a folder another account may write, and as an audit trail that a
// killed worker leaves complete: the worker as a process, on a real server.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

#include "stock/uDMEstoque.h"
#include "support/Estoque.h"
#include "support/TestDatabase.h"
#include "support/Trabalho.h"

using testing_support::TestDatabase;
using testing_support::trabalho;
using namespace testing_support::estoque;

namespace {

// Every name the worker may give its changes file for unit 1 from a second ago to
// `segundos` from now.
QStringList nomesProximos(int segundos) {
  QStringList nomes;
  const QDateTime agora = QDateTime::currentDateTime();
  for (qint64 ms = -1000; ms < segundos * 1000; ++ms) {
    nomes << QStringLiteral("estoque-unidade1-%1.csv")
                 .arg(agora.addMSecs(ms).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
  }
  return nomes;
}

// A changes folder prepared by someone else: names planted for the next seconds (links
// to a root-only file, FIFOs, files left there), or a umask that would open the file to
// everyone. The worker refuses a planted name before it changes anything, says which,
// never blocks on a FIFO, and leaves everything outside the folder as it was.
struct Pasta {
  const char *nome;
  void (*prepara)(const QString &pasta, const QString &alvo);
  mode_t umask;
  int status;
  const char *diz;
};

class HostileChangesFolder : public ::testing::TestWithParam<Pasta> {};

TEST_P(HostileChangesFolder, IsRefusedBeforeAnythingChangesOrGetsAPrivateFile) {
  const Pasta &c = GetParam();
  TestDatabase db;
  loadGenerated(db, 30, 900);
  TDMEstoque(nullptr, trabalho(db));
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = QUAN1 + 5 WHERE CD_UNIDADE = 1 AND CADPRO = '0000003'"));
  const QString antes = stockRows(db, 1);

  QTemporaryDir pasta, fora;
  ::chmod(QFile::encodeName(pasta.path()).constData(), 01777);
  const QString alvo = fora.filePath(QStringLiteral("de-root"));
  {
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("segredo\n");
  }
  ::chmod(QFile::encodeName(alvo).constData(), 0600);
  if (c.prepara) c.prepara(pasta.path(), alvo);

  QProcess worker;
  QProcessEnvironment env;
  env.insert(QStringLiteral("URE_CHANGES_DIR"), pasta.path());
  const mode_t mascara = ::umask(c.umask);
  startWorker(worker, db, 1, env);
  ::umask(mascara);
  const Fim r = espera(worker);

  EXPECT_EQ(r.status, c.status) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.diz))) << r.err.toStdString();
  {
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("segredo\n"));
  }
  struct stat st {};
  ::stat(QFile::encodeName(alvo).constData(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (c.status == 0) {
    EXPECT_NE(stockRows(db, 1), antes);  // the drift mended
    const QStringList arquivos = QDir(pasta.path()).entryList({QStringLiteral("*.csv")});
    ASSERT_EQ(arquivos.size(), 1);
    struct stat arq {};
    ::lstat(QFile::encodeName(QDir(pasta.path()).filePath(arquivos[0])).constData(), &arq);
    EXPECT_TRUE(S_ISREG(arq.st_mode));
    EXPECT_EQ(arq.st_mode & 07777, 0640u);
  } else {
    EXPECT_EQ(stockRows(db, 1), antes);  // nothing changed
    EXPECT_TRUE(db.scalar(QStringLiteral("SELECT MENSAGEM FROM MON_INDICADORES WHERE INDICADOR = 'ESTOQUE'"))
                    .toString()
                    .startsWith(QStringLiteral("ERRO: ")));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileChangesFolder,
                         ::testing::Values(Pasta{"SymlinksToARootFile",
                                                 [](const QString &pasta, const QString &alvo) {
                                                   for (const QString &n : nomesProximos(20))
                                                     QFile::link(alvo, QDir(pasta).filePath(n));
                                                 },
                                                 022, 1, "o nome já existe na pasta"},
                                           Pasta{"Fifos",
                                                 [](const QString &pasta, const QString &) {
                                                   for (const QString &n : nomesProximos(20))
                                                     ::mkfifo(QFile::encodeName(QDir(pasta).filePath(n)).constData(),
                                                              0666);
                                                 },
                                                 022, 1, "o nome já existe na pasta"},
                                           Pasta{"FilesLeftThere",
                                                 [](const QString &pasta, const QString &) {
                                                   for (const QString &n : nomesProximos(20)) {
                                                     QFile f(QDir(pasta).filePath(n));
                                                     f.open(QIODevice::WriteOnly);
                                                   }
                                                 },
                                                 022, 1, "o nome já existe na pasta"},
                                           Pasta{"UmaskOfNothing", nullptr, 0, 0, "mudanças: "}),
                         [](const ::testing::TestParamInfo<Pasta> &i) { return std::string(i.param.nome); });

// The changes file is the job's audit trail: a worker killed at any moment leaves in it
// every value that a committed transaction changed. Every product is stale, so every
// group writes; the worker is killed at several points of its apply. Afterwards each
// product whose ESTOQUE row the database shows changed has its line in the file, and
// every line the file confirms belongs to a change the database shows.
TEST(ChangesFile, AKilledWorkerLeavesEveryCommittedValueInIt) {
  constexpr int kProdutos = 1500;
  for (const int linhasAntes : {0, 300, 1500}) {
    SCOPED_TRACE(linhasAntes);
    TestDatabase db;
    loadGenerated(db, kProdutos, 30000);
    TDMEstoque(nullptr, trabalho(db));
    db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 7 WHERE CD_UNIDADE = 1"));

    QTemporaryDir pasta;
    QProcess worker;
    QProcessEnvironment env;
    env.insert(QStringLiteral("URE_CHANGES_DIR"), pasta.path());
    env.insert(QStringLiteral("URE_POOL_THREADS"), QStringLiteral("4"));
    startWorker(worker, db, 1, env);
    auto arquivo = [&] {
      const QStringList a = QDir(pasta.path()).entryList({QStringLiteral("*.csv")});
      return a.isEmpty() ? QString() : QDir(pasta.path()).filePath(a.front());
    };
    auto linhas = [&] {
      const QString a = arquivo();
      return a.isEmpty() ? -1 : static_cast<int>(readFile(a).count(QLatin1Char('\n'))) - 1;
    };
    ASSERT_TRUE(waitUntil([&] { return linhas() >= linhasAntes || worker.state() != QProcess::Running; },
                          std::chrono::seconds(120)));
    if (worker.state() != QProcess::Running) continue;  // the job ended first: nothing to kill
    ::kill(static_cast<pid_t>(worker.processId()), SIGKILL);
    ASSERT_TRUE(worker.waitForFinished(60000));
    ASSERT_TRUE(waitUntil([&] { return attachmentsOf(db) == 0; }, std::chrono::seconds(120)));

    const Mudancas m = leMudancas(readFile(arquivo()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    QSet<QString> noArquivo, confirmados;
    for (const QString &v : m.valores) {
      const QStringList f = v.split(QLatin1Char(';'));
      if (f.size() >= 7 && f[0] == QStringLiteral("ESTOQUE") && f[5] == QStringLiteral("QUAN1")) {
        noArquivo.insert(f[2]);
        if (!m.semConfirmacao.contains(v)) confirmados.insert(f[2]);
      }
    }
    QStringList faltam;
    int mudados = 0;
    plat::Dataset estoque = db.query(QStringLiteral("SELECT CADPRO FROM ESTOQUE WHERE CD_UNIDADE = 1 AND QUAN1 <> 7"));
    QSet<QString> mudadosNoBanco;
    for (estoque.first(); !estoque.eof(); estoque.next()) {
      const QString cadpro = estoque.asText(0);
      ++mudados;
      mudadosNoBanco.insert(cadpro);
      if (!noArquivo.contains(cadpro)) faltam << cadpro;
    }
    EXPECT_EQ(faltam.size(), 0) << mudados << " products changed, missing from the file: "
                                << faltam.mid(0, 10).join(QLatin1Char(' ')).toStdString();
    for (const QString &p : confirmados) EXPECT_TRUE(mudadosNoBanco.contains(p)) << p.toStdString();
  }
}

}  // namespace

namespace {

// Accented database paths and folders, common where this system runs: the trial
// database tool creates and fills one, the job recalculates it into an accented changes
// folder, and the check finds it exact. Each program runs under the C locale, as a
// service manager starts it (LC_ALL=C, or no locale at all), and none prints anything of
// Qt's (Qt 6.8 warns of a character type that is not UTF-8).
struct Locale {
  const char *name, *variable, *value;  // the locale variable the environment sets
};
class AccentedPaths : public ::testing::TestWithParam<Locale> {};

bool nadaDoQt(const QString &err) {
  return !err.contains(QStringLiteral("locale")) && !err.contains(QStringLiteral("Qt ")) &&
         !err.contains(QStringLiteral("QT_")) && !err.contains(QStringLiteral("qt."));
}

TEST_P(AccentedPaths, WorkForTheToolTheJobAndTheCheck) {
  TestDatabase db(testing_support::SchemaOptions{}, QStringLiteral("unidade-ção-"));
  ASSERT_TRUE(db.path().contains(QStringLiteral("ção")));
  loadGenerated(db, 20, 400);
  db.exec(QStringLiteral("UPDATE ESTOQUE SET QUAN1 = 7 WHERE CD_UNIDADE = 1"));

  QTemporaryDir base;
  const QString pasta = base.filePath(QStringLiteral("mudanças-ção"));
  ASSERT_TRUE(QDir().mkdir(pasta));
  QProcessEnvironment env;
  for (const char *v : {"LC_ALL", "LANG", "LC_CTYPE", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"}) {
    env.insert(QString::fromLatin1(v), QString());
  }
  if (*GetParam().variable) env.insert(QString::fromLatin1(GetParam().variable), QString::fromLatin1(GetParam().value));
  QProcessEnvironment todo = QProcessEnvironment::systemEnvironment();
  todo.insert(env);
  QProcess worker;
  env.insert(QStringLiteral("URE_CHANGES_DIR"), pasta);
  startWorker(worker, db, 1, env);
  const Fim r = espera(worker);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("banco ") + db.path())) << r.err.toStdString();
  EXPECT_TRUE(nadaDoQt(r.err)) << r.err.toStdString();
  EXPECT_EQ(QDir(pasta).entryList({QStringLiteral("*.csv")}).size(), 1);

  const auto roda = [&](const char *programa, const QStringList &args) {
    QProcess p;
    p.setProcessEnvironment(todo);
    p.start(QStringLiteral(URE_BIN_DIR "/") + QString::fromLatin1(programa), args);
    EXPECT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << programa << ": " << err.toStdString();
    EXPECT_TRUE(nadaDoQt(err)) << programa << ": " << err.toStdString();
  };
  roda("urederer", {QStringLiteral("--check"), QStringLiteral("--db"), db.connString(), QStringLiteral("--unit"),
                    QStringLiteral("1")});
  // The tool, on a new accented path beside it.
  const QString outro = QString(db.path()).replace(QStringLiteral(".fdb"), QStringLiteral("-ferramenta.fdb"));
  roda("ure-dbtool", {QStringLiteral("create"), outro});
  roda("ure-dbtool",
       {QStringLiteral("exec"), outro, QStringLiteral("INSERT INTO CADLAB (CD_LAB, NOME) VALUES (1, 'ção')")});
  roda("ure-dbtool", {QStringLiteral("drop"), outro});
  roda("urederer-pacote",
       {QStringLiteral(R"([{"ACAO":"ESTOQUE","USUARIO":"Conceição","LOGIN":"c",)"
                       R"("STRINGCONEXAO":"S/3050:/dados/ção.fdb","EXERCICIO":2024,"UNIDADE":1}])")});
}

// A locale this machine lacks leaves the C locale, as LANG=pt_BR.UTF-8 does on a
// machine without the locales package.
INSTANTIATE_TEST_SUITE_P(CLocale, AccentedPaths,
                         ::testing::Values(Locale{"LcAllC", "LC_ALL", "C"}, Locale{"NoLocale", "", ""},
                                           Locale{"MissingLocale", "LANG", "xx_XX.UTF-8"}),
                         [](const ::testing::TestParamInfo<Locale> &i) { return std::string(i.param.name); });

}  // namespace
