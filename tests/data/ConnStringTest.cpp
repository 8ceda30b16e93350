#include "data/ConnString.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

struct ParseCase {
  const char *text, *server, *port, *database;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, SplitsServerPortAndDatabase) {
  const ParseCase &c = GetParam();
  const TPartesConexao p = ParseStringConexao(QString::fromUtf8(c.text));
  EXPECT_EQ(p.Server.toStdString(), c.server);
  EXPECT_EQ(p.Port.toStdString(), c.port);
  EXPECT_EQ(p.DataBase.toStdString(), c.database);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(ParseCase{"SRV/3050:C:\\DADOS\\BASE.FDB", "SRV", "3050", "C:\\DADOS\\BASE.FDB"},
                      ParseCase{"SRV/30500:C:\\B.FDB", "SRV", "3050", "C:\\B.FDB"},
                      ParseCase{"SRV/305:C:\\B.FDB", "SRV", "305:", "C:\\B.FDB"},
                      ParseCase{"SRV/3050:/dados/b.fdb", "SRV", "3050", "/dados/b.fdb"},
                      ParseCase{"SRV/3050", "", "3050", "SRV/3050"},
                      ParseCase{"127.0.0.1/3050:/var/lib/x/b.fdb", "127.0.0.1", "3050", "/var/lib/x/b.fdb"},
                      // No port: the default one, and a Unix path stays whole.
                      ParseCase{"127.0.0.1:/var/lib/firebird/3.0/data/x.fdb", "127.0.0.1", "3050",
                                "/var/lib/firebird/3.0/data/x.fdb"},
                      ParseCase{"SRV:C:\\B.FDB", "SRV", "3050", "C:\\B.FDB"}, ParseCase{"", "", "", ""}));

TEST(Normalise, UpperCasesTheServerPartAndKeepsTheDatabaseCase) {
  const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("  srv//3050:/dados/Base.fdb \t"), pt),
            QStringLiteral("SRV/3050:/dados/Base.fdb"));
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("srv///3050:C:\\\\Dados\\\\b.fdb"), pt),
            QStringLiteral("SRV//3050:C:\\Dados\\b.fdb"));
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("/var/lib/Dados.fdb"), pt), QStringLiteral("/var/lib/Dados.fdb"));
  const QLocale tr(QLocale::Turkish, QLocale::Turkey);
  EXPECT_EQ(NormalizaStringConexao(QStringLiteral("servidor/3050:x"), tr), QStringLiteral("SERVİDOR/3050:x"));
}

}  // namespace
