/*
 * Checks the SQL texts that TItens hands out by database code and kind number. The first two tests
 * look only at the text and its parameter names; the last two each create their own database and
 * run the statements through a connection.
 */
#include <gtest/gtest.h>

#include "entities/u_classe_itens.h"
#include "db/Connection.h"
#include "base/SqlParams.h"
#include "support/TestDatabase.h"

namespace {

const TClasse_Base &itens() { return TItens::Classe(); }

TEST(ItemsCatalog, OnlyTheFirebirdCodeAndKinds0To17) {
  for (int k = 0; k <= 17; ++k) {
    EXPECT_FALSE(itens().Get_SQL(QStringLiteral("FB"), k).isEmpty()) << k;
    // The code is matched by case, and an unknown one yields an empty text, not an exception.
    EXPECT_TRUE(itens().Get_SQL(QStringLiteral("fb"), k).isEmpty()) << k;
    EXPECT_TRUE(itens().Get_SQL(QStringLiteral("ORA"), k).isEmpty()) << k;
  }
  EXPECT_TRUE(itens().Get_SQL(QStringLiteral("FB"), -1).isEmpty());
  EXPECT_TRUE(itens().Get_SQL(QStringLiteral("FB"), 18).isEmpty());
  EXPECT_EQ(itens().Get_SQL(QStringLiteral("FB"), 0), itens().Get_SQL(QStringLiteral("FB"), 9));
  // The comparison is exact, so even the two spaces before WHERE count.
  EXPECT_TRUE(itens().Get_SQL(QStringLiteral("FB"), 1).endsWith(QStringLiteral("LEFT JOIN CADLAB F ON F.CD_LAB = I.CD_LAB  WHERE I.CD_UNIDADE IS NULL")));
  EXPECT_TRUE(itens().Get_SQL(QStringLiteral("FB"), 2).endsWith(
      QStringLiteral(" WHERE I.CD_UNIDADE = :CD_UNIDADE AND I.ANO = :ANO AND I.NUMERO = :NUMERO ORDER BY I.ITEM")));
  EXPECT_THROW(itens().Get_SQLRel(QStringLiteral("FB"), QVariant()), EAbstractError);
}

TEST(ItemsCatalog, ResetKindsCarryOneUnitParameterOnly) {
  for (int k : {12, 13}) {
    const auto p = plat::toPositional(itens().Get_SQL(QStringLiteral("FB"), k));
    // List equality covers order and length, so an extra parameter fails here as surely as a
    // renamed one.
    EXPECT_EQ(p.names, QStringList{QStringLiteral("CD_UNIDADE")}) << k;
  }
  const auto k11 = plat::toPositional(itens().Get_SQL(QStringLiteral("FB"), 11));
  EXPECT_EQ(k11.names, (QStringList{QStringLiteral("CD_UNIDADE"), QStringLiteral("NFICHA")}));
  const auto k15 = plat::toPositional(itens().Get_SQL(QStringLiteral("FB"), 15));
  EXPECT_EQ(k15.names, (QStringList{QStringLiteral("CD_UNIDADE_FA"), QStringLiteral("NFICHA")}));
}

TEST(ItemsCatalog, EveryKindPreparesAndRunsAgainstTheSchema) {
  testing_support::TestDatabase db;
  plat::Connection conn(db.params());
  for (int k = 0; k <= 17; ++k) {
    const QString sql = itens().Get_SQL(QStringLiteral("FB"), k);
    plat::SqlParamValues nulls;
    // Names come from the statement itself, so a kind that gains a parameter is still bound in
    // full. With nulls the run shows that the schema accepts the SQL, not which rows it finds.
    for (const QString &name : plat::toPositional(sql).names) nulls.set(name, QVariant());
    EXPECT_NO_THROW(conn.query(sql, nulls)) << "kind " << k;
  }
}

TEST(ItemsCatalog, Kind13ListsABatchOncePerExpiryDate) {
  testing_support::TestDatabase db;
  // Both lines share unit, product and batch and differ in item and expiry date; merging by batch
  // alone would give 1 record, not 2.
  db.exec(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE) VALUES "
                         "(5, 2024, 1, 1, 'P1', 'L1', '2025-01-31')"));
  db.exec(QStringLiteral("INSERT INTO ITENS (CD_UNIDADE, ANO, NUMERO, ITEM, CADPRO, LOTE, VALIDADE) VALUES "
                         "(5, 2024, 1, 2, 'P1', 'L1', '2026-01-31')"));
  plat::Connection conn(db.params());
  const plat::Dataset ds = conn.query(itens().Get_SQL(QStringLiteral("FB"), 13), {{QStringLiteral("CD_UNIDADE"), 5}});
  EXPECT_EQ(ds.recordCount(), 2);
}

}  // namespace
