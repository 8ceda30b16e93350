/*
 * Checks the rewriting of ":NAME" markers into "?" placeholders, together with the ordered list of
 * names that tells which value belongs to each. Quoted text, comments and the body of an EXECUTE
 * BLOCK must come through unchanged. The lookup of values by name is checked separately.
 */
#include "base/SqlParams.h"

#include <gtest/gtest.h>

TEST(NamedParameters, BecomePositionalOutsideLiteralsAndComments) {
  const auto p = plat::toPositional(QStringLiteral(
      "SELECT ':NAO', \"A:B\" FROM T -- :NEM\n WHERE A = :CD_UNIDADE /* :X */ AND B = :ano AND C = :CD_UNIDADE"));
  EXPECT_EQ(p.sql, QStringLiteral("SELECT ':NAO', \"A:B\" FROM T -- :NEM\n WHERE A = ? /* :X */ AND B = ? AND C = ?"));
  // A repeated name is listed once for each "?", in order of appearance and in its original case.
  EXPECT_EQ(p.names, (QStringList{QStringLiteral("CD_UNIDADE"), QStringLiteral("ano"), QStringLiteral("CD_UNIDADE")}));
}

TEST(NamedParameters, DoubledQuotesStayInsideTheLiteral) {
  const auto p = plat::toPositional(QStringLiteral("SELECT 'a'':b' FROM T WHERE X = :P"));
  EXPECT_EQ(p.sql, QStringLiteral("SELECT 'a'':b' FROM T WHERE X = ?"));
  EXPECT_EQ(p.names, QStringList{QStringLiteral("P")});
}

// In an EXECUTE BLOCK only the input list is bound; the body's ":NAME" are its variables.
TEST(NamedParameters, OnlyTheInputListOfABlockIsBound) {
  // The brackets of VARCHAR(3) and the ")" inside the literal ':)' must not be taken for the end
  // of the input list, or :D would stay unbound.
  const auto p = plat::toPositional(
      QStringLiteral("  execute  block (U INTEGER = :U, T VARCHAR(3) = ':)', D DATE = :D) RETURNS (N INTEGER) AS "
                     "BEGIN FOR SELECT X FROM T WHERE A = :U AND B = :D INTO :N DO SUSPEND; END"));
  EXPECT_EQ(p.sql, QStringLiteral("  execute  block (U INTEGER = ?, T VARCHAR(3) = ':)', D DATE = ?) RETURNS (N "
                                  "INTEGER) AS BEGIN FOR SELECT X FROM T WHERE A = :U AND B = :D INTO :N DO SUSPEND; "
                                  "END"));
  EXPECT_EQ(p.names, (QStringList{QStringLiteral("U"), QStringLiteral("D")}));
  // Without an input list nothing is bound.
  EXPECT_TRUE(
      plat::toPositional(QStringLiteral("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN X = :Y; END")).names.isEmpty());
}

TEST(NamedParameters, ValuesAreFoundWithoutRegardToCase) {
  plat::SqlParamValues v{{QStringLiteral("Cd_Unidade"), 7}};
  bool found = false;
  EXPECT_EQ(v.value(QStringLiteral("CD_UNIDADE"), &found).toInt(), 7);
  EXPECT_TRUE(found);
  // The flag is still true from the lookup above, so this shows that a miss resets it.
  v.value(QStringLiteral("OUTRO"), &found);
  EXPECT_FALSE(found);
}
