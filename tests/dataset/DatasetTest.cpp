/*
 * Checks the in-memory dataset without a database: lookup by field name, conversion of text to the
 * type of the field, movement over records and rendering of values for a locale. The tests that
 * need a dataset start from one three-field table without records and append one before writing,
 * since writes go to the current record. Rendering is static and needs no dataset.
 */
#include "dataset/Dataset.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

// The mixed case of "Nome" makes the lookup by "NOME" fold the definition too, and the size 5 is
// the limit that the text tests reach and pass.
plat::Dataset table() {
  plat::Dataset ds;
  ds.addFieldDef({QStringLiteral("Nome"), plat::FieldType::String, 5});
  ds.addFieldDef({QStringLiteral("VALOR"), plat::FieldType::Float});
  ds.addFieldDef({QStringLiteral("ATIVO"), plat::FieldType::Boolean});
  return ds;
}

TEST(Dataset, FindsFieldsWithoutRegardToCase) {
  plat::Dataset ds = table();
  EXPECT_EQ(ds.findField(QStringLiteral("NOME")), 0);
  EXPECT_EQ(ds.findField(QStringLiteral("valor")), 1);
  EXPECT_EQ(ds.findField(QStringLiteral("outro")), -1);
  EXPECT_THROW(ds.fieldIndex(QStringLiteral("outro")), plat::DatasetError);
}

TEST(Dataset, TextIsConvertedToTheFieldType) {
  plat::Dataset ds = table();
  ds.append();
  ds.setText(0, QStringLiteral("abcde"));
  ds.setText(1, QStringLiteral("2024"));
  ds.setText(2, QStringLiteral("TRUE"));
  EXPECT_EQ(ds.asInteger(QStringLiteral("VALOR")), 2024);
  EXPECT_EQ(ds.value(2).toBool(), true);
  EXPECT_THROW(ds.setText(0, QStringLiteral("abcdef")), plat::DatasetError);  // over the size
  EXPECT_THROW(ds.setText(1, QStringLiteral("doze")), plat::DatasetError);
  EXPECT_THROW(ds.setText(2, QStringLiteral("sim")), plat::DatasetError);
  // A null string clears the field instead of failing as a number, unlike "doze" above.
  ds.setText(1, QString());
  EXPECT_TRUE(ds.isNull(1));
}

TEST(Dataset, IntegerReadingRefusesWhatIsNotAWholeNumber) {
  plat::Dataset ds = table();
  ds.append();
  ds.setText(0, QStringLiteral(" 42 "));
  EXPECT_EQ(ds.asInteger(0), 42);
  ds.setText(0, QStringLiteral("4x"));
  EXPECT_THROW(ds.asInteger(0), plat::DatasetError);
  ds.setValue(1, 12.5);
  EXPECT_THROW(ds.asInteger(1), plat::DatasetError);
}

TEST(Dataset, NavigatesRecordsInOrder) {
  plat::Dataset ds = table();
  for (const char *n : {"a", "b", "c"}) {
    ds.append();
    ds.setText(0, QString::fromLatin1(n));
  }
  EXPECT_EQ(ds.asText(0), QStringLiteral("c"));  // the last appended is current
  QString seen;
  for (ds.first(); !ds.eof(); ds.next()) seen += ds.asText(0);
  EXPECT_EQ(seen, QStringLiteral("abc"));
  EXPECT_TRUE(ds.value(0).isNull());  // past the end reads null
}

TEST(Dataset, DecimalsRenderExactlyWithoutTrailingZeros) {
  const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
  // Takes the unscaled integer and its count of decimals: 125000 with 4 is 12.5, shown as "12,5".
  auto text = [&](std::int64_t u, int s) {
    return plat::Dataset::render(QVariant::fromValue(plat::Decimal{u, s}), plat::FieldType::BCD, pt);
  };
  EXPECT_EQ(text(125000, 4), QStringLiteral("12,5"));
  EXPECT_EQ(text(-7500, 4), QStringLiteral("-0,75"));
  EXPECT_EQ(text(70000, 4), QStringLiteral("7"));
  // The largest 64-bit value has 19 digits, more than a double holds, so a detour through floating
  // point would change its last ones.
  EXPECT_EQ(text(9223372036854775807LL, 4), QStringLiteral("922337203685477,5807"));
  EXPECT_EQ(plat::Dataset::render(QVariant(3.3), plat::FieldType::Single, pt), QStringLiteral("3,29999995231628"));
  EXPECT_EQ(plat::Dataset::render(QVariant(), plat::FieldType::Float, pt), QString());
}

}  // namespace
