// The CSV lines of the changes file and the check's report, as a spreadsheet opens them.
#include <gtest/gtest.h>

#include "stock/report/Csv.h"

namespace {

TMudanca texto(const QString &lote, const QString &antes, const QString &depois) {
  TMudanca m;
  m.tabela = QStringLiteral("LOTE_UNIDADE");
  m.unidade = 1;
  m.produto = QStringLiteral("0000003");
  m.lote = lote;
  m.coluna = QStringLiteral("POSOLOGIA");
  m.antes = antes;
  m.depois = depois;
  return m;  // diferenca NaN: a text
}

struct Caso {
  const char *lote, *antes, *depois;  // text cells
  const char *linha;
};

class CsvCells : public ::testing::TestWithParam<Caso> {};

// A text cell a spreadsheet would run gets a leading apostrophe; a field with ";", a
// quote or a line break is quoted; everything else is written as it is.
TEST_P(CsvCells, TextThatASpreadsheetWouldRunIsDefused) {
  const Caso &c = GetParam();
  EXPECT_EQ(
      LinhaCsv(texto(QString::fromUtf8(c.lote), QString::fromUtf8(c.antes), QString::fromUtf8(c.depois))).toStdString(),
      c.linha);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvCells,
    ::testing::Values(Caso{"L1", "1 cp", "2 cp", "LOTE_UNIDADE;1;0000003;L1;;POSOLOGIA;1 cp;2 cp"},
                      Caso{"=1+1", "+55 11", "-x", "LOTE_UNIDADE;1;0000003;'=1+1;;POSOLOGIA;'+55 11;'-x"},
                      Caso{"@SUM(A1)", "\t1", "\r2", "LOTE_UNIDADE;1;0000003;'@SUM(A1);;POSOLOGIA;'\t1;\"'\r2\""},
                      Caso{"=HYPERLINK(\"x\";\"y\")", "", "a;b",
                           "LOTE_UNIDADE;1;0000003;\"'=HYPERLINK(\"\"x\"\";\"\"y\"\")\";;POSOLOGIA;;\"a;b\""},
                      Caso{"L\n2", "ação", "1=1", "LOTE_UNIDADE;1;0000003;\"L\n2\";;POSOLOGIA;ação;1=1"}));

// Numbers keep their minus sign: they are values, not formulas.
TEST(CsvCells, NumbersAreLeftAsTheyAre) {
  TMudanca m;
  m.tabela = QStringLiteral("ESTOQUE");
  m.unidade = 1;
  m.produto = QStringLiteral("0000003");
  m.coluna = QStringLiteral("QUAN1");
  m.antes = QStringLiteral("-12,25");
  m.depois = QStringLiteral("-3");
  m.diferenca = 9.25;
  EXPECT_EQ(LinhaCsv(m), QStringLiteral("ESTOQUE;1;0000003;;;QUAN1;-12,25;-3"));
}

}  // namespace
