/*
 * Tests the static helpers of TClasse_Base and the metadata that TItens puts on dataset fields.
 * The lookup tests run ValidaCampo against a real table: it reads the key from an edited record,
 * queries through an auxiliary dataset and writes the result back into that record, or reports
 * through the user interface, which a fake records. The other tests build or open a dataset, let
 * the entity add or dress its field objects, and read the properties back. Field objects must
 * exist before they can be dressed, so AddFields, createDefaultFields or open comes first.
 */
#include <gtest/gtest.h>

#include <QDate>

#include "entities/u_classe_itens.h"
#include "dataset/ClientDataset.h"
#include "db/Connection.h"
#include "dataset/DataPipeline.h"
#include "dataset/Field.h"
#include "support/FakeUserInterface.h"
#include "support/TestDatabase.h"

using testing_support::FakeUserInterface;
using testing_support::TestDatabase;

namespace {

// An edited record with a field object per column.
plat::Dataset record(std::initializer_list<std::pair<const char *, QVariant>> values) {
  // Builds one record in three steps that depend on each other: definitions, then field objects,
  // then an appended record to write into. The list is walked twice in the same order, so position
  // i in the second loop is the column defined from the same pair.
  plat::Dataset ds;
  ds.name = QStringLiteral("cdsEdicao");
  // Each column is declared as text, whatever the test stores in it. A Decimal or a date found in
  // it later therefore shows what the lookup copied, not what the column was declared to be.
  for (const auto &v : values) ds.addFieldDef({QString::fromLatin1(v.first), plat::FieldType::String, 40});
  ds.createDefaultFields();
  ds.append();
  int i = 0;
  for (const auto &v : values) ds.setValue(i++, v.second);
  return ds;
}

// Gives each lookup test its own database with a single product, so a key either hits that row or
// nothing. Members are destroyed in reverse order: aux, whose source holds a bare pointer to the
// connection, goes before conn, and conn goes before the database it is attached to. Keep that
// order when adding members.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        QStringLiteral("CREATE TABLE PRODUTO (A VARCHAR(5), B VARCHAR(5), NOME VARCHAR(30), PRECO NUMERIC(15,2), "
                       "CRIADO DATE)"));
    db.exec(QStringLiteral("INSERT INTO PRODUTO VALUES ('12', '007', 'Dipirona', 3.5, '2024-05-06')"));
    conn = std::make_unique<plat::Connection>(db.params());
    // The lookup never receives the connection itself; it reaches the database only through this
    // source. A test can thus replace the source to prove that no query is made.
    aux.setSource([c = conn.get()](const QString &sql, const plat::SqlParamValues &p) { return c->query(sql, p); });
  }
  TestDatabase db;
  std::unique_ptr<plat::Connection> conn;
  plat::ClientDataset aux;
  // ValidaCampo is not handed this object, yet its messages arrive here, so the fake has to be
  // alive while a lookup runs.
  FakeUserInterface ui;
};

TEST_F(Lookup, FoundKeyCopiesValuesWithTheirTypes) {
  plat::Dataset rec =
      record({{"A", QStringLiteral("12")}, {"NOME", QVariant()}, {"PRECO", QVariant()}, {"CRIADO", QVariant()}});
  // The key column and the name lists are passed as text, and the letter "S" gives the type in
  // which the key is bound. The field argument supplies the key value and also leads to the record
  // that receives the result. The last argument says whether the edit happens in a grid.
  TClasse_Base::ValidaCampo(QStringLiteral("PRODUTO"), QStringLiteral("A"), QStringLiteral("NOME"),
                            QStringLiteral("NOME"), QStringLiteral("não achou"), QStringLiteral("S"),
                            rec.fieldByName(QStringLiteral("A")), aux, QStringLiteral("N"));
  EXPECT_EQ(rec.fieldByName(QStringLiteral("NOME")).value().toString(), QStringLiteral("Dipirona"));
  // Several receiving fields take the result's columns by position.
  TClasse_Base::ValidaCampo(QStringLiteral("PRODUTO"), QStringLiteral("A"), QStringLiteral("NOME, PRECO, CRIADO"),
                            QStringLiteral("NOME, PRECO ,CRIADO"), QStringLiteral("não achou"), QStringLiteral("S"),
                            rec.fieldByName(QStringLiteral("A")), aux, QStringLiteral("N"));
  const QVariant preco = rec.fieldByName(QStringLiteral("PRECO")).value();
  // The price must arrive as a Decimal, not as text or a double, so that its exact value survives
  // the copy.
  EXPECT_EQ(preco.userType(), qMetaTypeId<plat::Decimal>());
  EXPECT_DOUBLE_EQ(preco.value<plat::Decimal>().toDouble(), 3.5);
  EXPECT_EQ(rec.fieldByName(QStringLiteral("CRIADO")).value().toDate(), QDate(2024, 5, 6));
  EXPECT_TRUE(ui.messages.empty());
  // The lookup leaves the auxiliary dataset closed, which lets the same one serve the next call.
  EXPECT_FALSE(aux.active());
}

TEST_F(Lookup, KeyNotFoundShowsTheMessageAndClearsTheField) {
  // Runs the same failing lookup outside a grid and then inside one. Both passes clear the key and
  // show the message, but the focus moves only in the first.
  for (const char *grid : {"N", "S"}) {
    plat::Dataset rec = record({{"A", QStringLiteral("99")}, {"NOME", QStringLiteral("antigo")}});
    TClasse_Base::ValidaCampo(QStringLiteral("PRODUTO"), QStringLiteral("A"), QStringLiteral("NOME"),
                              QStringLiteral("NOME"), QStringLiteral("Produto não cadastrado"), QStringLiteral("S"),
                              rec.fieldByName(QStringLiteral("A")), aux, QString::fromLatin1(grid));
    EXPECT_TRUE(rec.fieldByName(QStringLiteral("A")).isNull());
    // Only the key is cleared when nothing is found; the receiving field keeps its old text. An
    // empty key behaves differently and clears the receiving fields as well.
    EXPECT_EQ(rec.fieldByName(QStringLiteral("NOME")).value().toString(), QStringLiteral("antigo"));
  }
  // The fake collects over both passes of the loop, hence two messages but a single focused field.
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text, QStringLiteral("Produto não cadastrado"));
  EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Atenção"));
  EXPECT_EQ(ui.messages[0].icon, plat::MessageIcon::Warning);
  EXPECT_EQ(ui.focused, std::vector<QString>{QStringLiteral("A")});  // only without grid
}

TEST_F(Lookup, TwoKeysBindAsIntegerAndTextByTheirTypeLetters) {
  // A is a text column holding '12': found only if "012" is bound as the integer 12.
  // B holds '007': found only if it is bound as text (the integer 7 would read '7').
  plat::Dataset rec = record({{"A", QStringLiteral("012")}, {"B", QStringLiteral("007")}, {"NOME", QVariant()}});
  TClasse_Base::ValidaCampo(QStringLiteral("PRODUTO"), QStringLiteral("A , B"), QStringLiteral("NOME"),
                            QStringLiteral("NOME"), QStringLiteral("não achou"), QStringLiteral("IS"),
                            rec.fieldByName(QStringLiteral("B")), aux, QStringLiteral("N"));
  EXPECT_EQ(rec.fieldByName(QStringLiteral("NOME")).value().toString(), QStringLiteral("Dipirona"));
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Lookup, EmptyValueClearsTheReceivingFieldsWithoutAQuery) {
  plat::Dataset rec = record({{"A", QString()}, {"NOME", QStringLiteral("x")}, {"PRECO", QStringLiteral("1")}});
  aux.setSource(nullptr);  // a query would fail
  TClasse_Base::ValidaCampo(QStringLiteral("PRODUTO"), QStringLiteral("A"), QStringLiteral("NOME, PRECO"),
                            QStringLiteral("NOME,PRECO"), QStringLiteral("m"), QStringLiteral("S"),
                            rec.fieldByName(QStringLiteral("A")), aux, QStringLiteral("N"));
  EXPECT_TRUE(rec.fieldByName(QStringLiteral("A")).isNull());
  EXPECT_TRUE(rec.fieldByName(QStringLiteral("NOME")).isNull());
  EXPECT_TRUE(rec.fieldByName(QStringLiteral("PRECO")).isNull());
  EXPECT_TRUE(ui.messages.empty());
}

TEST(DatasetOperations, CalculatedAndAggregateFields) {
  plat::Dataset ds;
  ds.name = QStringLiteral("cds");
  ds.addFieldDef({QStringLiteral("QTD"), plat::FieldType::Integer});
  // Gives QTD its field object first. The later request for a calculated QTD then finds the name
  // taken and must leave the integer field alone.
  TClasse_Base::AddFields(ds);
  TClasse_Base::AddFieldsCalculated(ds, QStringLiteral("TOTAL"), plat::FieldType::Float, 0);
  TClasse_Base::AddFieldsCalculated(ds, QStringLiteral("VALOR"), plat::FieldType::BCD, 4);
  TClasse_Base::AddFieldsCalculated(ds, QStringLiteral("QTD"), plat::FieldType::String, 10);  // exists: unchanged
  // A type without a field class of its own here still yields a field, of the plain base class,
  // rather than an error.
  TClasse_Base::AddFieldsCalculated(ds, QStringLiteral("OUTRO"), plat::FieldType::Blob, 0);
  // Five names were requested or defined but QTD counts once: QTD, TOTAL, VALOR and OUTRO.
  ASSERT_EQ(ds.fields().size(), 4u);
  const plat::Field &total = ds.fieldByName(QStringLiteral("TOTAL"));
  EXPECT_STREQ(total.className(), "TFloatField");
  EXPECT_EQ(total.precision, 15);
  EXPECT_EQ(total.displayFormat, QStringLiteral("#,0.00;-#,0.00"));
  // The component name joins the dataset name and the field name, "cds" and "TOTAL", so the
  // dataset must be named before fields are added.
  EXPECT_EQ(total.componentName, QStringLiteral("cdsTOTAL"));
  EXPECT_EQ(total.size, 0);
  EXPECT_TRUE(total.calculated);
  EXPECT_EQ(total.fieldKind, plat::FieldKind::Calculated);
  // The last argument means different things by type: for this BCD field the 4 becomes its size,
  // next to a fixed precision of 18, while the float field gets precision 15.
  EXPECT_EQ(ds.fieldByName(QStringLiteral("VALOR")).precision, 18);
  EXPECT_EQ(ds.fieldByName(QStringLiteral("VALOR")).size, 4);
  EXPECT_STREQ(ds.fieldByName(QStringLiteral("QTD")).className(), "TIntegerField");
  EXPECT_STREQ(ds.fieldByName(QStringLiteral("OUTRO")).className(), "TField");

  TClasse_Base::AddFieldsAggregates(ds, QStringLiteral("SOMA"), QStringLiteral("SUM(QTD)"), QStringLiteral("#,0"), true,
                                    10);
  // Repeats the name with other settings. The first definition wins, so the checks below expect
  // SUM(QTD), precision 10 and the currency flag, not the values given here.
  TClasse_Base::AddFieldsAggregates(ds, QStringLiteral("SOMA"), QStringLiteral("COUNT(*)"), QStringLiteral("0"), false,
                                    2);
  // The cast to a reference throws if the field is of another class, so it also checks that an
  // aggregate field was created.
  const auto &soma = dynamic_cast<const plat::AggregateField &>(ds.fieldByName(QStringLiteral("SOMA")));
  EXPECT_EQ(soma.expression, QStringLiteral("SUM(QTD)"));
  EXPECT_TRUE(soma.active);
  EXPECT_EQ(soma.displayFormat, QStringLiteral("#,0"));
  EXPECT_EQ(soma.defaultExpression, QStringLiteral("0"));
  EXPECT_EQ(soma.precision, 10);
  EXPECT_TRUE(soma.currency);
  // Adding an aggregate also switches aggregates on for the whole dataset; the caller does not set
  // this flag.
  EXPECT_TRUE(ds.aggregatesActive);
}

TEST(DatasetOperations, DisplayFormatOnlyForFloatAndBcd) {
  plat::Dataset ds;
  ds.addFieldDef({QStringLiteral("N"), plat::FieldType::Integer});
  ds.addFieldDef({QStringLiteral("S"), plat::FieldType::String, 5});
  ds.addFieldDef({QStringLiteral("F"), plat::FieldType::Float});
  ds.addFieldDef({QStringLiteral("B"), plat::FieldType::BCD, 0, 18, 2});
  ds.createDefaultFields();
  // The same request goes to all four fields. The integer and the text field ignore it silently,
  // while F and B take both the format and the currency flag.
  for (const char *n : {"N", "S", "F", "B"})
    TClasse_Base::AddDisplayFormat(ds, QString::fromLatin1(n), QStringLiteral("R$ #,0.00"), true);
  EXPECT_EQ(ds.fieldByName(QStringLiteral("N")).displayFormat, QString());
  EXPECT_FALSE(ds.fieldByName(QStringLiteral("S")).currency);
  EXPECT_EQ(ds.fieldByName(QStringLiteral("F")).displayFormat, QStringLiteral("R$ #,0.00"));
  EXPECT_TRUE(ds.fieldByName(QStringLiteral("B")).currency);
  // An unknown name is an error, in contrast to a known field of an unsuitable type, which is
  // merely skipped.
  EXPECT_THROW(TClasse_Base::AddDisplayFormat(ds, QStringLiteral("NAO"), QStringLiteral("0"), false),
               plat::DatasetError);
}

TEST(DatasetOperations, FilterConnectorAndPipelineAndErrorBox) {
  // The result always ends ready for a condition: an empty filter starts the clause and a filled
  // one is extended with AND, so callers can append conditions without knowing which comes first.
  EXPECT_EQ(TClasse_Base::FiltroSQL(QString()), QStringLiteral(" WHERE"));
  EXPECT_EQ(TClasse_Base::FiltroSQL(QStringLiteral(" WHERE A = 1")), QStringLiteral(" WHERE A = 1 AND"));
  plat::Dataset ds;
  ds.addFieldDef({QStringLiteral("X"), plat::FieldType::Integer});
  ds.createDefaultFields();
  // Y has a field object but no definition. The pipeline must list it after X, which shows that
  // its names come from the field objects.
  TClasse_Base::AddFieldsCalculated(ds, QStringLiteral("Y"), plat::FieldType::Float, 0);
  plat::DataPipeline pipe;
  pipe.dataSource = &ds;
  TClasse_Base::AddFields_DBPipeline(pipe);
  EXPECT_EQ(pipe.fieldNames(), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
  FakeUserInterface ui;
  TClasse_Base::Tratar_Erro(QStringLiteral("falhou"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].icon, plat::MessageIcon::Error);
  EXPECT_EQ(ui.messages[0].caption, QStringLiteral("Atenção"));
}

TEST(ItemsMetadata, DressesADatasetOpenedOnTheBaseItemsQuery) {
  TestDatabase db;
  plat::Connection conn(db.params());
  plat::ClientDataset cds;
  cds.setSource([&conn](const QString &sql, const plat::SqlParamValues &p) { return conn.query(sql, p); });
  // The entity supplies its own query, so the columns that the two dressing calls look up are
  // those this text selects. Opening comes before dressing because it provides the field objects.
  cds.commandText = TItens::Classe().Get_SQL(QStringLiteral("FB"), 0);
  cds.open();
  const TClasse_Base &classe = TItens::Classe();
  classe.SetFieldsProperties(cds);
  classe.SetProviderFlags(cds);

  // One expected row per dressed column. The message flag stands for the single error text that
  // the quantity columns share, and a size of -1 skips the size check.
  struct Expected {
    const char *name, *label, *mask;
    bool required;
    bool message;
    int size;  // -1: unchanged
  };
  const Expected rows[] = {
      {"CD_UNIDADE", "Cód.Unidade", "", true, false, -1},
      {"ANO", "Ano", "", true, false, 4},
      {"NUMERO", "Número", "", true, false, 7},
      {"ITEM", "Item", "", true, false, -1},
      {"CADPRO", "Cód.Produto", "!999.999.999;1;_", true, false, 11},
      {"QUAN1", "Qtd. Entrada", "", false, true, -1},
      {"VAUN1", "Val.Unit. Entrada", "", false, false, -1},
      {"VATO1", "Val.Total Entrada", "", false, false, -1},
      {"QUAN2", "Qtd. Saída", "", false, true, -1},
      {"VAUN2", "Val.Unit. Saída", "", false, false, -1},
      {"VATO2", "Val.Total Saída", "", false, false, -1},
      {"LOTE", "Lote", "", false, false, 12},
      {"VALIDADE", "Validade", "!99/99/9999;1;_", false, false, -1},
      {"POSOLOGIA", "Posologia", "", false, false, 50},
      {"DOCUM", "Nº da Receita", "", false, false, 12},
      {"QUAN_PRESCRITA", "Qtd.Prescrita", "", false, false, -1},
      {"DOSE_DIARIA", "Dose Diária", "", false, false, -1},
      {"FLG_MEDMAT_UTILIZACAO", "Uso Sala ou Enfermagem", "", false, false, 2},
  };
  for (const Expected &e : rows) {
    const plat::Field &f = cds.fieldByName(QString::fromLatin1(e.name));
    // Labels hold accented letters and are decoded as UTF-8; the column names are plain ASCII, for
    // which Latin-1 gives the same result.
    EXPECT_EQ(f.displayLabel, QString::fromUtf8(e.label)) << e.name;
    EXPECT_EQ(f.editMask, QString::fromUtf8(e.mask)) << e.name;
    EXPECT_EQ(f.required, e.required) << e.name;
    // QUAN1 and QUAN2 carry this text although they are not marked required and have no constraint
    // expression, so the message alone does not show that a rule is set on the field.
    EXPECT_EQ(f.constraintErrorMessage,
              e.message ? QStringLiteral("A Quantidade é obrigatória e não pode ser Zero!") : QString())
        << e.name;
    EXPECT_EQ(f.customConstraint, QString());
    EXPECT_EQ(f.defaultExpression, QString());
    if (e.size >= 0) {
      EXPECT_EQ(f.size, e.size) << e.name;
    }
  }
  EXPECT_EQ(cds.fieldByName(QStringLiteral("CD_UNIDADE")).size, 0);  // an integer keeps its size
  // The columns checked fall into three groups: key columns combine all three flags, an ordinary
  // column such as QUAN1 has only pfInUpdate, and the columns in the loop below have none, which
  // keeps them out of updates.
  EXPECT_EQ(cds.fieldByName(QStringLiteral("CD_UNIDADE")).providerFlags,
            plat::pfInUpdate | plat::pfInWhere | plat::pfInKey);
  EXPECT_EQ(cds.fieldByName(QStringLiteral("ITEM")).providerFlags, plat::pfInUpdate | plat::pfInWhere | plat::pfInKey);
  EXPECT_EQ(cds.fieldByName(QStringLiteral("QUAN1")).providerFlags, plat::pfInUpdate);
  for (const char *n : {"DISC1", "VATO4", "DT_ULT_RETIRADA", "ID", "DE_LAB", "QTD_MAX_SAIDA", "LUGAR"}) {
    EXPECT_EQ(cds.fieldByName(QString::fromLatin1(n)).providerFlags, 0) << n;
  }
  // A direct call with the lookup name in lower case changes nothing; a different
  // lookup name dresses the field with that row.
  classe.SetFieldProperty(cds, QStringLiteral("OBSERVACAO"), QStringLiteral("lote"));
  EXPECT_EQ(cds.fieldByName(QStringLiteral("OBSERVACAO")).displayLabel, QStringLiteral("OBSERVACAO"));
  classe.SetFieldProperty(cds, QStringLiteral("OBSERVACAO"), QStringLiteral("LOTE"));
  EXPECT_EQ(cds.fieldByName(QStringLiteral("OBSERVACAO")).displayLabel, QStringLiteral("Lote"));
}

TEST(ItemsMetadata, ProviderFlagsFailAtAMissingAddedColumn) {
  TestDatabase db;
  plat::Connection conn(db.params());
  plat::ClientDataset cds;
  cds.setSource([&conn](const QString &sql, const plat::SqlParamValues &p) { return conn.query(sql, p); });
  QString sql = TItens::Classe().Get_SQL(QStringLiteral("FB"), 0);
  // Cuts one column out of the select list, together with its comma so the statement stays valid.
  // If the query text changes and this piece is no longer found, nothing is replaced and the test
  // ends at FAIL.
  sql.replace(QStringLiteral(" L.LUGAR,"), QString());
  cds.commandText = sql;
  cds.open();
  try {
    TItens::Classe().SetProviderFlags(cds);
    FAIL();
  } catch (const plat::DatasetError &e) {
    EXPECT_STREQ(e.what(), "Campo 'LUGAR' não encontrado");
  }
  // The exception undoes nothing. Columns handled before the missing one keep their cleared flags,
  // and those after it still have pfInUpdate, so a dataset is left half configured.
  EXPECT_EQ(cds.fieldByName(QStringLiteral("VATO3")).providerFlags, 0);                      // handled before LUGAR
  EXPECT_EQ(cds.fieldByName(QStringLiteral("DE_RECURSO")).providerFlags, plat::pfInUpdate);  // after it
}

// An entity derived from the items entity reaches its own SetFieldProperty.
class TItensEspecial : public TItens {
 public:
  // Hides the accessor of the base class with one that returns the derived object. It is created
  // on the first call and lives until the program ends, so the reference stays valid.
  static const TItensEspecial &Classe() {
    static const TItensEspecial c;
    return c;
  }
  // Ignores the lookup name and the metadata rows and writes one fixed label, so a field that went
  // through this override is easy to tell apart.
  void SetFieldProperty(plat::Dataset &CDS, const QString &nome, const QString &) const override {
    CDS.fieldByName(nome).displayLabel = QStringLiteral("especial");
  }
};

TEST(ItemsMetadata, DispatchReachesTheDerivedEntity) {
  plat::Dataset ds;
  ds.addFieldDef({QStringLiteral("lote"), plat::FieldType::String, 12});
  TClasse_Base::AddFields(ds);
  const TClasse_Base &classe = TItensEspecial::Classe();
  // Called through a base reference: the inherited walk over the definitions must reach the
  // override by virtual dispatch, or the label would be "Lote".
  classe.SetFieldsProperties(ds);
  EXPECT_EQ(ds.fieldByName(QStringLiteral("LOTE")).displayLabel, QStringLiteral("especial"));
  TItens::Classe().SetFieldsProperties(ds);  // a lower-case definition is matched upper-cased
  EXPECT_EQ(ds.fieldByName(QStringLiteral("LOTE")).displayLabel, QStringLiteral("Lote"));
  TClasse_Base::AddFields(ds);  // a second call adds nothing
  EXPECT_EQ(ds.fields().size(), 1u);
}

// AddFields on a closed client dataset refreshes the definitions from its source first,
// so every column of the command's result gets its field; the source's error reaches
// the caller unchanged.
TEST(ItemsMetadata, AddFieldsTakesTheStructureFromTheSource) {
  plat::ClientDataset cds;
  cds.commandText = QStringLiteral("SELECT A, B");
  int chamadas = 0;
  // Stands in for a query: it returns a structure without records and counts how often it is
  // asked, which must be once per AddFields call.
  cds.setSource([&chamadas](const QString &, const plat::SqlParamValues &) {
    ++chamadas;
    plat::Dataset r;
    r.addFieldDef({QStringLiteral("A"), plat::FieldType::Integer, 0});
    r.addFieldDef({QStringLiteral("B"), plat::FieldType::String, 5});
    return r;
  });
  TClasse_Base::AddFields(cds);
  EXPECT_EQ(chamadas, 1);
  ASSERT_EQ(cds.fields().size(), 2u);
  EXPECT_EQ(cds.fieldByName(QStringLiteral("B")).fieldName, QStringLiteral("B"));
  // The return type has to be written out, since a body that only throws would be deduced as void
  // and would not fit the source. The next call must fail even though both fields already exist,
  // because the closed dataset asks its source again.
  cds.setSource([](const QString &, const plat::SqlParamValues &) -> plat::Dataset {
    throw plat::DatasetError("fonte indisponível");
  });
  EXPECT_THROW(TClasse_Base::AddFields(cds), plat::DatasetError);
}

}  // namespace
