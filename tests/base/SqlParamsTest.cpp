#include "base/SqlParams.h"

#include <gtest/gtest.h>

TEST(NamedParameters, BecomePositionalOutsideLiteralsAndComments) {
  const auto p = plat::toPositional(QStringLiteral(
      "SELECT ':NAO', \"A:B\" FROM T -- :NEM\n WHERE A = :CD_UNIDADE /* :X */ AND B = :ano AND C = :CD_UNIDADE"));
  EXPECT_EQ(p.sql, QStringLiteral("SELECT ':NAO', \"A:B\" FROM T -- :NEM\n WHERE A = ? /* :X */ AND B = ? AND C = ?"));
  EXPECT_EQ(p.names, (QStringList{QStringLiteral("CD_UNIDADE"), QStringLiteral("ano"), QStringLiteral("CD_UNIDADE")}));
}

TEST(NamedParameters, DoubledQuotesStayInsideTheLiteral) {
  const auto p = plat::toPositional(QStringLiteral("SELECT 'a'':b' FROM T WHERE X = :P"));
  EXPECT_EQ(p.sql, QStringLiteral("SELECT 'a'':b' FROM T WHERE X = ?"));
  EXPECT_EQ(p.names, QStringList{QStringLiteral("P")});
}

TEST(NamedParameters, ValuesAreFoundWithoutRegardToCase) {
  plat::SqlParamValues v{{QStringLiteral("Cd_Unidade"), 7}};
  bool found = false;
  EXPECT_EQ(v.value(QStringLiteral("CD_UNIDADE"), &found).toInt(), 7);
  EXPECT_TRUE(found);
  v.value(QStringLiteral("OUTRO"), &found);
  EXPECT_FALSE(found);
}
