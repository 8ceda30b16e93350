/*
 * Checks how a connection string of the form server/port:database is split, refused, normalised
 * and turned into connection parameters. Two tables of literals drive the parameterised tests, one
 * of strings that must parse and one of strings that must throw, and googletest runs the test body
 * once per row. The remaining tests call the normaliser and the parameter filler directly. No
 * database is contacted, and no state passes from one test to another.
 */
#include "data/ConnString.h"

#include "db/ConnectionParams.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "base/Error.h"

namespace {

// One accepted string and the three parts expected from it. A new case needs only a new row in the
// table below.
struct ParseCase {
  const char *text, *server, *port, *database;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, SplitsServerPortAndDatabase) {
  const ParseCase &c = GetParam();
  // Input is decoded from UTF-8 and the parts are encoded back to it, so the row with
  // "unidade-ção" also proves that accented paths survive the split.
  const TPartesConexao p = ParseStringConexao(QString::fromUtf8(c.text));
  EXPECT_EQ(p.Server.toStdString(), c.server);
  EXPECT_EQ(p.Port.toStdString(), c.port);
  EXPECT_EQ(p.DataBase.toStdString(), c.database);
}

// The first ":" ends the server part: in "SRV/3050:C:\B.FDB" the drive's colon stays in the
// database, and slashes after that colon are never read as a port separator. An empty server is
// accepted, and a leading zero is dropped, so "03050" gives "3050".
INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(ParseCase{"SRV/3050:C:\\DADOS\\BASE.FDB", "SRV", "3050", "C:\\DADOS\\BASE.FDB"},
                      // The port is every digit between "/" and ":", as written.
                      ParseCase{"SRV/30500:C:\\B.FDB", "SRV", "30500", "C:\\B.FDB"},
                      ParseCase{"SRV/39999:/b.fdb", "SRV", "39999", "/b.fdb"},
                      ParseCase{"SRV/305:C:\\B.FDB", "SRV", "305", "C:\\B.FDB"},
                      ParseCase{"SRV/1:/b.fdb", "SRV", "1", "/b.fdb"},
                      ParseCase{"SRV/65535:/b.fdb", "SRV", "65535", "/b.fdb"},
                      ParseCase{"SRV/03050:/b.fdb", "SRV", "3050", "/b.fdb"},
                      ParseCase{"/3050:/b.fdb", "", "3050", "/b.fdb"},
                      ParseCase{"SRV/3050:/dados/b.fdb", "SRV", "3050", "/dados/b.fdb"},
                      ParseCase{"127.0.0.1/3050:/var/lib/x/b.fdb", "127.0.0.1", "3050", "/var/lib/x/b.fdb"},
                      ParseCase{"127.0.0.1/3050:/dados/unidade-ção.fdb", "127.0.0.1", "3050", "/dados/unidade-ção.fdb"},
                      // No port: the default one, and a Unix path stays whole.
                      ParseCase{"127.0.0.1:/var/lib/firebird/3.0/data/x.fdb", "127.0.0.1", "3050",
                                "/var/lib/firebird/3.0/data/x.fdb"},
                      ParseCase{"SRV:C:\\B.FDB", "SRV", "3050", "C:\\B.FDB"}));

// Strings that would reach another database than the one named, or none: refused,
// with the problem named.
struct Refused {
  // `says` is a fragment of the expected message, not the whole of it.
  const char *text, *says;
};

class Unusable : public ::testing::TestWithParam<Refused> {};

TEST_P(Unusable, IsBadInputNamingTheProblem) {
  const Refused &c = GetParam();
  // Caught by hand because both the kind and the message are checked, which EXPECT_THROW alone
  // would not allow.
  try {
    ParseStringConexao(QString::fromUtf8(c.text));
    FAIL() << "accepted: " << c.text;
  } catch (const plat::Error &e) {
    EXPECT_EQ(e.kind(), plat::ErrorKind::BadInput);
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
  }
}

// 65536 and 0 sit just outside the accepted range, whose ends 1 and 65535 are in the table above.
// Quoting the port exactly shows that ' 3050' is refused with its space, not trimmed. A database
// made only of blanks counts as missing.
INSTANTIATE_TEST_SUITE_P(Table, Unusable,
                         ::testing::Values(Refused{"127.0.0.1/3050999:/b.fdb", "a porta '3050999'"},
                                           Refused{"127.0.0.1/65536:/b.fdb", "a porta '65536'"},
                                           Refused{"127.0.0.1/0:/b.fdb", "a porta '0'"},
                                           Refused{"127.0.0.1/:/b.fdb", "a porta ''"},
                                           Refused{"127.0.0.1/30a0:/b.fdb", "a porta '30a0'"},
                                           Refused{"127.0.0.1/-1:/b.fdb", "a porta '-1'"},
                                           Refused{"127.0.0.1/ 3050:/b.fdb", "a porta ' 3050'"},
                                           Refused{"SRV/3050", "falta ':'"}, Refused{"", "falta ':'"},
                                           Refused{"SRV/3050:", "falta o banco"},
                                           Refused{"SRV/3050:  ", "falta o banco"}));

TEST(Normalise, UpperCasesTheServerPartAndKeepsTheDatabaseCase) {
  const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("  srv//3050:/dados/Base.fdb \t"), pt),
            QStringLiteral("SRV/3050:/dados/Base.fdb"));
  // Doubled separators are collapsed in a single pass: three slashes leave two, and each pair of
  // backslashes leaves one.
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("srv///3050:C:\\\\Dados\\\\b.fdb"), pt),
            QStringLiteral("SRV//3050:C:\\Dados\\b.fdb"));
  // Without a ":" there is no server part, so nothing is upper-cased.
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("/var/lib/Dados.fdb"), pt), QStringLiteral("/var/lib/Dados.fdb"));
  const QLocale tr(QLocale::Turkish, QLocale::Turkey);
  // Upper-casing follows the locale passed in: Turkish maps "i" to the dotted "İ".
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("servidor/3050:x"), tr), QStringLiteral("SERVİDOR/3050:x"));
}

// The parameters of a job's connection, from its connection string and the settings'
// credentials.
TEST(JobConnection, ParametersComeFromTheConnectionString) {
  plat::ConnectionParams p;
  // Set beforehand so that the call below has an entry to replace, under a name that differs only
  // in case.
  p.set(QStringLiteral("Database"), QStringLiteral("/x.fdb"));
  PreencheParametros(p, ParseStringConexao(QStringLiteral("SRV/30500:C:\\B.FDB")), QStringLiteral("u"),
                     QStringLiteral("s"));  // the port as written
  EXPECT_EQ(p.value(QStringLiteral("Server")), QStringLiteral("SRV"));
  EXPECT_EQ(p.value(QStringLiteral("Port")), QStringLiteral("30500"));
  EXPECT_EQ(p.value(QStringLiteral("database")), QStringLiteral("C:\\B.FDB"));
  EXPECT_EQ(p.value(QStringLiteral("CharacterSet")), QStringLiteral("WIN1252"));
  EXPECT_EQ(p.value(QStringLiteral("SQLDialect")), QStringLiteral("3"));
  // "DataBase" replaced the default "Database" in place: one entry, not two.
  int databases = 0;
  // Counted over the raw items, because a lookup by name returns one value and would not reveal a
  // second entry.
  for (const auto &item : p.items())
    databases += item.first.compare(QStringLiteral("database"), Qt::CaseInsensitive) == 0;
  EXPECT_EQ(databases, 1);
}

}  // namespace
