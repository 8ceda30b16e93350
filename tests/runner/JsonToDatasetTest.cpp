/*
 * Feeds JSON text to JsonToDataset and inspects the table it builds. The first object of the array
 * decides the fields, their types and their sizes, and later objects have to fit them. The
 * remaining tests cover empty text, the malformed inputs that share one error message, and nesting
 * deep enough to exhaust a recursive reader.
 */
#include "runner/JsonToDataset.h"

#include <gtest/gtest.h>

#include "dataset/Dataset.h"
#include "runner/RunnerError.h"

namespace {

// A RunnerError from the conversion passes straight through to the calling test.
plat::Dataset load(const char *json) {
  plat::Dataset ds;
  JsonToDataset(ds, QString::fromUtf8(json));
  return ds;
}

// One key per case of type selection. The second object differs in key case, omits most keys and
// gives a number as text, to show how later records are fitted to the fields.
TEST(JsonToDataset, FirstObjectFixesTheFieldsAndTheLastRecordIsCurrent) {
  plat::Dataset ds = load(
      R"([{"acao":"ESTOQUE","EXERCICIO":2024,"ATIVO":true,"LISTA":"[1,2]","NADA":null,"OBJ":{"a":[1]},"ABRE":"["},)"
      R"( {"ACAO":"Teste","EXERCICIO":"2025"}])");
  ASSERT_EQ(ds.fieldCount(), 7);
  const auto &d = ds.fieldDefs();
  EXPECT_EQ(d[0].name, QStringLiteral("acao"));
  EXPECT_EQ(d[0].type, plat::FieldType::String);
  // A text field is sized one past its first value: "ESTOQUE" has 7 characters, giving 8. In the
  // same way "null" gives 5, the empty text of an object 1, and "[" 2.
  EXPECT_EQ(d[0].size, 8);
  EXPECT_EQ(d[1].type, plat::FieldType::Float);
  EXPECT_EQ(d[2].type, plat::FieldType::Boolean);
  // Text enclosed in brackets, "[1,2]", becomes a Blob, whereas the lone "[" of ABRE stays a
  // String.
  EXPECT_EQ(d[3].type, plat::FieldType::Blob);
  EXPECT_EQ(d[4].type, plat::FieldType::String);
  EXPECT_EQ(d[4].size, 5);
  EXPECT_EQ(d[5].type, plat::FieldType::String);
  EXPECT_EQ(d[5].size, 1);
  EXPECT_EQ(d[6].type, plat::FieldType::String);
  EXPECT_EQ(d[6].size, 2);
  EXPECT_EQ(ds.recordCount(), 2);
  // Current record: the last element; a key in lower case is read by its upper-case name.
  EXPECT_EQ(ds.asText(QStringLiteral("ACAO")), QStringLiteral("Teste"));
  // The field is Float from the first object's 2024, so the text "2025" is converted on the way
  // in.
  EXPECT_EQ(ds.asInteger(QStringLiteral("EXERCICIO")), 2025);
  EXPECT_TRUE(ds.isNull(2));  // absent from the last element
  ds.first();
  EXPECT_EQ(ds.asInteger(QStringLiteral("EXERCICIO")), 2024);
  // A JSON null is stored as the word "null"; only a key missing from an object leaves the field
  // null.
  EXPECT_EQ(ds.asText(QStringLiteral("NADA")), QStringLiteral("null"));
  EXPECT_EQ(ds.asText(QStringLiteral("OBJ")), QString());
}

// The two fields differ in type, Float and String, yet callers read the same integer from either.
TEST(JsonToDataset, NumberAndStringOfDigitsGiveTheSameInteger) {
  EXPECT_EQ(load(R"([{"EXERCICIO":2024}])").asInteger(QStringLiteral("EXERCICIO")), 2024);
  EXPECT_EQ(load(R"([{"EXERCICIO":"2024"}])").asInteger(QStringLiteral("EXERCICIO")), 2024);
}

// Empty text is not an error: existing fields stay, and a new dataset gets none.
TEST(JsonToDataset, EmptyTextLeavesTheTableAsItWas) {
  plat::Dataset ds = load(R"([{"A":"1"}])");
  JsonToDataset(ds, QString());
  EXPECT_EQ(ds.fieldCount(), 1);
  plat::Dataset empty;
  JsonToDataset(empty, QString());
  EXPECT_EQ(empty.fieldCount(), 0);
}

class JsonFailures : public ::testing::TestWithParam<const char *> {};

// Only RunnerError is caught, so an exception of another type also fails the test.
TEST_P(JsonFailures, RaiseTheOneFixedMessage) {
  plat::Dataset ds;
  try {
    JsonToDataset(ds, QString::fromUtf8(GetParam()));
    FAIL() << GetParam();
  } catch (const RunnerError &e) {
    EXPECT_STREQ(e.what(), "Erro na função JsonToDataset.");
  }
}

// After plain non-JSON come a bare object, an empty array, elements that aren't objects, keys that
// differ only in case, a key the first object lacks, text too long for its field ("x" sizes it at
// 2), text in a number field, and trailing text after the array.
INSTANTIATE_TEST_SUITE_P(Table, JsonFailures,
                         ::testing::Values("isto não é JSON", R"({"A":1})", "[]", R"([1,{"A":1}])", R"([{"A":1},2])",
                                           R"([{"A":1,"a":2}])", R"([{"A":1},{"B":2}])",
                                           R"([{"A":"x"},{"A":"longo demais"}])", R"([{"N":1},{"N":"abc"}])",
                                           R"([{"A":1}] lixo)"));

}  // namespace

namespace {

// Nesting far past what a recursive reader's stack holds: refused or accepted, never a
// crash; EJson tells JSON from what is not, at any depth.
TEST(JsonDepth, NestingOfAMillionLevelsIsReadWithoutOverflow) {
  const QString fundo = QString(1000000, QLatin1Char('['));
  plat::Dataset ds;
  EXPECT_THROW(JsonToDataset(ds, fundo), RunnerError);
  EXPECT_FALSE(EJson(fundo));
  const QString fechado = fundo + QString(1000000, QLatin1Char(']'));
  EXPECT_TRUE(EJson(fechado));
  // A nested value, however deep, is read as empty text.
  JsonToDataset(ds, QStringLiteral(R"([{"A":)") + fechado + QStringLiteral(R"(,"B":"x"}])"));
  EXPECT_EQ(ds.asText(QStringLiteral("A")), QString());
  // Reading B shows that the reader finds the end of the million nested levels and carries on with
  // the next key.
  EXPECT_EQ(ds.asText(QStringLiteral("B")), QStringLiteral("x"));
}

}  // namespace
