#include "base/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // Whether the variable was set is kept apart from its value, because qgetenv gives an empty
  // array both for an unset variable and for one set to nothing.
  explicit EnvGuard(const char *name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
  ~EnvGuard() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard; the callers pass string
  // literals.
  const char *name_;
  bool had_;
  QByteArray old_;
};

TEST(Settings, EnvironmentOverridesTheIniFile) {
  EnvGuard c("URE_CONFIG"), u("URE_DB_USER"), k("URE_PACKAGE_KEY"), a("URE_AUX_KEY");
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("u.ini"));
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[General]\nURE_DB_USER=do_arquivo\nURE_PACKAGE_KEY=ARQUIVO\nURE_AUX_KEY=\"#;=!\"\n");
  // Closing flushes the buffered bytes; load() opens the file by its path and would otherwise find
  // it empty or cut short.
  f.close();
  qputenv("URE_CONFIG", ini.toUtf8());
  qputenv("URE_DB_USER", "do_ambiente");
  // An inherited value would win over the file and hide what is being checked.
  qunsetenv("URE_PACKAGE_KEY");
  qunsetenv("URE_AUX_KEY");
  const plat::Settings s = plat::Settings::load();
  EXPECT_EQ(s.dbUser(), QStringLiteral("do_ambiente"));
  EXPECT_EQ(s.packageKey(), QStringLiteral("ARQUIVO"));
  EXPECT_EQ(s.auxKey(), QStringLiteral("#;=!"));
}

// One database's own settings file sits between the environment and URE_CONFIG's: what
// it sets wins over the general file, what it leaves out or empty is the general file's,
// and the environment wins over both. A file that cannot be read is refused by its
// variable's name.
TEST(Settings, TheDatabasesOwnFileSitsBetweenTheEnvironmentAndTheGeneralOne) {
  EnvGuard c("URE_CONFIG"), b("URE_DB_CONFIG"), u("URE_DB_USER"), p("URE_DB_PASSWORD"), k("URE_PACKAGE_KEY"),
      l("URE_LOCK_TIMEOUT");
  for (const char *chave : {"URE_DB_USER", "URE_DB_PASSWORD", "URE_PACKAGE_KEY", "URE_LOCK_TIMEOUT"}) qunsetenv(chave);
  QTemporaryDir dir;
  const QString geral = dir.filePath(QStringLiteral("geral.ini"));
  const QString banco = dir.filePath(QStringLiteral("banco.ini"));
  QFile g(geral), d(banco);
  ASSERT_TRUE(g.open(QIODevice::WriteOnly) && d.open(QIODevice::WriteOnly));
  g.write("[General]\nURE_DB_USER=geral\nURE_DB_PASSWORD=da_geral\nURE_PACKAGE_KEY=CHAVE\nURE_LOCK_TIMEOUT=9\n");
  d.write("BANCO=h/3050:/x.fdb\nURE_DB_USER=do_banco\nURE_DB_PASSWORD=\n");
  g.close();
  d.close();
  qputenv("URE_CONFIG", geral.toUtf8());
  qputenv("URE_DB_CONFIG", banco.toUtf8());
  qputenv("URE_LOCK_TIMEOUT", "7");
  const plat::Settings s = plat::Settings::load();
  EXPECT_EQ(s.dbUser(), QStringLiteral("do_banco"));
  EXPECT_EQ(s.dbPassword(), QStringLiteral("da_geral"));
  EXPECT_EQ(s.packageKey(), QStringLiteral("CHAVE"));
  EXPECT_EQ(s.lockTimeout(), 7);
  EXPECT_EQ(s.dbFile(), banco);
  // As a Windows editor saves it: a byte-order mark, line ends with carriage returns,
  // blanks around "=", a comment after ";".
  const QString windows = dir.filePath(QStringLiteral("windows.ini"));
  QFile w(windows);
  ASSERT_TRUE(w.open(QIODevice::WriteOnly));
  w.write("\xef\xbb\xbfURE_DB_USER = do_windows ; o usuário\r\nURE_DB_PASSWORD = \"s e;nha\"\r\n");
  w.close();
  qputenv("URE_DB_CONFIG", windows.toUtf8());
  const plat::Settings sw = plat::Settings::load();
  EXPECT_EQ(sw.dbUser(), QStringLiteral("do_windows"));
  EXPECT_EQ(sw.dbPassword(), QStringLiteral("s e;nha"));
  qputenv("URE_DB_CONFIG", dir.filePath(QStringLiteral("nao-existe.ini")).toUtf8());
  try {
    plat::Settings::load();
    ADD_FAILURE() << "not refused";
  } catch (const plat::SettingsError &e) {
    EXPECT_NE(std::string(e.what()).find("URE_DB_CONFIG"), std::string::npos) << e.what();
  }
}

// Unset, the pool is 2 threads on any machine: one thread per core of a many-core
// machine made the job slower and the counters' waits beside it longer.
TEST(Settings, PoolThreadsDefaultToTwoWhateverTheMachinesCores) {
  EnvGuard c("URE_CONFIG"), t("URE_POOL_THREADS");
  qunsetenv("URE_CONFIG");
  qunsetenv("URE_POOL_THREADS");
  EXPECT_EQ(plat::Settings::load().poolThreads(), 2);
  qputenv("URE_POOL_THREADS", "16");
  EXPECT_EQ(plat::Settings::load().poolThreads(), 16);
}

TEST(Settings, MissingRequiredSettingNamesTheKeyOnly) {
  EnvGuard c("URE_CONFIG"), p("URE_DB_PASSWORD");
  qunsetenv("URE_CONFIG");
  qunsetenv("URE_DB_PASSWORD");
  const plat::Settings s = plat::Settings::load();
  try {
    // With no file and no variable, load() still succeeds; the gap is reported only when the
    // setting is asked for.
    s.required("URE_DB_PASSWORD");
    FAIL();
  } catch (const plat::SettingsError &e) {
    EXPECT_NE(std::string(e.what()).find("URE_DB_PASSWORD"), std::string::npos);
  }
}

// A comma outside quotes would make the file's value read as empty: refused, naming the
// setting and not its value, unless the environment gives that setting. Quoted, it reads
// as written.
TEST(Settings, CommaOutsideQuotesIsRefusedByName) {
  EnvGuard c("URE_CONFIG"), p("URE_DB_PASSWORD"), d("URE_CHANGES_DIR");
  qunsetenv("URE_DB_PASSWORD");
  qunsetenv("URE_CHANGES_DIR");
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("v.ini"));
  qputenv("URE_CONFIG", ini.toUtf8());
  // The QFile is closed when the lambda returns, so the text is on disk before the next load. A
  // failed ASSERT here leaves the lambda only, not the test.
  auto escreve = [&ini](const char *texto) {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(texto);
  };
  // The last case shows that a comma under NOTA_DO_OPERADOR does not stop the load, while the same
  // slip in the password or the changes directory does.
  const struct {
    const char *linhas;
    const char *recusada;  // the setting named, or nullptr: read as written
  } casos[] = {
      {"[General]\nURE_DB_PASSWORD=se,gredo\n", "URE_DB_PASSWORD"},
      {"[General]\nURE_CHANGES_DIR=/var/a, b\n", "URE_CHANGES_DIR"},
      {"[General]\nURE_DB_PASSWORD=\"se,gredo\"\n", nullptr},
      {"[General]\nNOTA_DO_OPERADOR=a,b\nURE_DB_PASSWORD=segredo\n", nullptr},
  };
  for (const auto &caso : casos) {
    SCOPED_TRACE(caso.linhas);
    escreve(caso.linhas);
    if (!caso.recusada) {
      EXPECT_NO_THROW(plat::Settings::load());
      continue;
    }
    try {
      plat::Settings::load();
      // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would end the
      // test.
      ADD_FAILURE() << "not refused";
    } catch (const plat::SettingsError &e) {
      const std::string texto = e.what();
      EXPECT_NE(texto.find(caso.recusada), std::string::npos) << texto;
      // "gredo" is the tail of the password after the comma, so this catches a message that quotes
      // even that part of the value.
      EXPECT_EQ(texto.find("gredo"), std::string::npos) << texto;
    }
  }
  escreve("[General]\nURE_DB_PASSWORD=\"se,gredo\"\n");
  EXPECT_EQ(plat::Settings::load().dbPassword(), QStringLiteral("se,gredo"));
  escreve("[General]\nURE_DB_PASSWORD=se,gredo\n");
  // The file still holds the refused line, but the variable supplies the setting, so the load goes
  // through.
  qputenv("URE_DB_PASSWORD", "do_ambiente");
  EXPECT_EQ(plat::Settings::load().dbPassword(), QStringLiteral("do_ambiente"));
}

// A secret in a settings file any account can read is said, by key and never by value,
// whether or not the environment overrides it; the settings still load.
TEST(Settings, ASecretInAFileAnyAccountReadsIsSaid) {
  EnvGuard c("URE_CONFIG"), b("URE_DB_CONFIG"), p("URE_DB_PASSWORD");
  qunsetenv("URE_DB_PASSWORD");
  QTemporaryDir dir;
  const struct {
    const char *variavel;  // what names the file
    const char *linhas;
    QFile::Permissions modo;
    const char *ambiente;  // URE_DB_PASSWORD given by the environment too, or nullptr
    const char *dito;      // the keys said, or nullptr: nothing said
  } casos[] = {
      {"URE_CONFIG", "[General]\nURE_DB_PASSWORD=segredo1\nURE_PACKAGE_KEY=CHAVE1\n",
       QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, nullptr,
       "URE_DB_PASSWORD, URE_PACKAGE_KEY;"},
      {"URE_CONFIG", "[General]\nURE_DB_PASSWORD=segredo1\n", QFile::ReadOwner | QFile::ReadOther, "do_ambiente",
       "URE_DB_PASSWORD;"},
      {"URE_CONFIG", "[General]\nURE_DB_PASSWORD=segredo1\nURE_PACKAGE_KEY=CHAVE1\n",
       QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, nullptr, nullptr},
      {"URE_CONFIG", "[General]\nURE_DB_USER=maria\nURE_DB_PASSWORD=\n", QFile::ReadOwner | QFile::ReadOther, nullptr,
       nullptr},
      {"URE_DB_CONFIG", "BANCO=h/1:/x.fdb\nURE_DB_PASSWORD=segredo1\n", QFile::ReadOwner | QFile::ReadOther, nullptr,
       "URE_DB_PASSWORD;"},
  };
  int n = 0;
  for (const auto &caso : casos) {
    SCOPED_TRACE(caso.linhas);
    const QString ini = dir.filePath(QStringLiteral("s%1.ini").arg(n++));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(caso.linhas);
    f.close();
    ASSERT_TRUE(f.setPermissions(caso.modo));
    qunsetenv("URE_CONFIG");
    qunsetenv("URE_DB_CONFIG");
    qputenv(caso.variavel, ini.toUtf8());
    if (caso.ambiente) {
      qputenv("URE_DB_PASSWORD", caso.ambiente);
    } else {
      qunsetenv("URE_DB_PASSWORD");
    }
    const QStringList avisos = plat::Settings::load().warnings();
    if (!caso.dito) {
      EXPECT_TRUE(avisos.isEmpty()) << avisos.join(QLatin1Char('\n')).toStdString();
      continue;
    }
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("aviso: o arquivo indicado por %1 (").arg(caso.variavel) + ini +
                                     QStringLiteral(") pode ser lido por qualquer conta e guarda ") +
                                     QString::fromLatin1(caso.dito)))
        << avisos[0].toStdString();
    EXPECT_FALSE(avisos[0].contains(QStringLiteral("segredo1")) || avisos[0].contains(QStringLiteral("CHAVE1")));
  }
}

TEST(Settings, UnreadableConfigFileIsAnError) {
  EnvGuard c("URE_CONFIG");
  // A path that is given but cannot be opened fails at load(), unlike an unset URE_CONFIG.
  qputenv("URE_CONFIG", "/nao/existe.ini");
  EXPECT_THROW(plat::Settings::load(), plat::SettingsError);
}

}  // namespace

namespace {

// The shipped example reads as it says: every setting set, each number in its range.
TEST(Settings, ShippedExampleFileReadsAsDocumented) {
  std::vector<std::unique_ptr<EnvGuard>> guards;
  for (const char *k : {"URE_CONFIG", "URE_DB_USER", "URE_DB_PASSWORD", "URE_DB_SERVER", "URE_DB_PATH",
                        "URE_PACKAGE_KEY", "URE_AUX_KEY", "URE_POOL_THREADS", "URE_DB_CONNECT_TIMEOUT",
                        "URE_LOCK_TIMEOUT", "URE_READ_TIMEOUT", "URE_SERVER_RETURN_TIMEOUT", "URE_CHANGES_DIR"}) {
    guards.push_back(std::make_unique<EnvGuard>(k));
    qunsetenv(k);
  }
  qputenv("URE_CONFIG", URE_SOURCE_DIR "/urederer.ini.example");
  const plat::Settings s = plat::Settings::load();
  EXPECT_EQ(s.dbUser(), QStringLiteral("SYSDBA"));
  EXPECT_EQ(s.dbPassword(), QStringLiteral("change-me"));
  EXPECT_EQ(s.dbServer(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(s.packageKey().size(), 11);
  EXPECT_EQ(s.auxKey(), QStringLiteral("!?.-"));
  EXPECT_EQ(s.poolThreads(), 2);
  EXPECT_EQ(s.connectTimeout(), 15);
  EXPECT_EQ(s.lockTimeout(), 60);
  EXPECT_EQ(s.readTimeout(), 600);
  EXPECT_EQ(s.serverReturnTimeout(), 120);
  EXPECT_EQ(s.changesDir(), QStringLiteral("/var/lib/urederer/mudancas"));
}

}  // namespace

namespace {

// The scripts write settings files with ini_valor (scripts/lib.sh): any value reads back
// exactly, a leading "@", quotes, backslashes, ";" and "#" included.
TEST(Settings, ValuesWrittenByTheScriptsReadBackExactly) {
  EnvGuard c("URE_CONFIG"), a("URE_AUX_KEY");
  qunsetenv("URE_AUX_KEY");
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("s.ini"));
  qputenv("URE_CONFIG", ini.toUtf8());
  for (const QString &valor :
       {QStringLiteral("@@x!"), QStringLiteral("@x"), QStringLiteral("a\"b\\c"), QStringLiteral("; #x="),
        QStringLiteral("@ByteArray(x)"), QStringLiteral(" dois  brancos ")}) {
    QProcess bash;
    // The value and the path travel as arguments ("_" fills $0, so they are $1 and $2) and are not
    // pasted into the script, where the shell would interpret their quotes and backslashes. arg()
    // replaces only %1 and leaves printf's %s alone.
    bash.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"),
         QStringLiteral(". %1/scripts/lib.sh; printf '[General]\\nURE_AUX_KEY=%s\\n' \"$(ini_valor \"$1\")\" > \"$2\"")
             .arg(QStringLiteral(URE_SOURCE_DIR)),
         QStringLiteral("_"), valor, ini});
    ASSERT_TRUE(bash.waitForFinished());
    ASSERT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    EXPECT_EQ(plat::Settings::load().auxKey(), valor);
  }
}

}  // namespace
