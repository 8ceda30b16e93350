// A product's plan (Planeja, with TAcumulador and TValor under it) on rows made here:
// no server. The server tests remain the oracle of what the database would store; this
// table pins the rules the plan applies to reach it.
#include "stock/plan/Plano.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <optional>

#include "base/Error.h"
#include "stock/unit/Movimento.h"

namespace {

// One movement line as a case feeds it to the plan. Both figures are single-precision floats, so a
// value such as 1.2345f arrives with its binary rounding already in it, and NaN is a legal input.
// The expected side of a case is decimal text instead.
struct Elemento {
  const char *lote;
  float qtd, total;
};

// One stored batch row. With criada true the test passes on only the code and the flag: qentrada
// and qsaida are ignored and the row keeps its default values.
struct LoteGravado {
  const char *codigo;
  TValor qentrada, qsaida;
  bool criada = false;
};

// One rebuilt batch, matched by its position in the list and not looked up by code, so a case must
// list its batches in the order the plan returns them.
struct LoteEsperado {
  const char *codigo, *entrada, *saida;
};

// One row of the table. Every field but nome has a default, so a case states only what departs
// from it. The cases use designated initializers, which C++ accepts only in declaration order:
// moving a field here stops them compiling. nome also becomes the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Caso {
  const char *nome;
  std::vector<Elemento> entradas{}, saidas{};
  std::int64_t preco = 0;  // ten-thousandths
  // The stored rows: the ESTOQUE row (created, or with its values), then the batches.
  bool estoqueCriado = false;
  // Read only when estoqueCriado is false. These are values at scale 4 as the row holds them
  // before the plan, for example n(25000) for 2,5.
  TValor quan1{}, quan2{}, vato1{}, vato4{};
  std::vector<LoteGravado> lotes{};
  std::optional<int> escalaQuan1 = 4;  // empty: a DOUBLE PRECISION column
  // What the plan rebuilds ("," as the decimal mark), and what differs.
  const char *eQuan1 = "0", *eQuan2 = "0", *eVato1 = "0", *eVato4 = "0";
  // The length counts too: a batch the plan rebuilds beyond those listed here fails the case.
  std::vector<LoteEsperado> eLotes{};
  bool estoqueDifere = false;
  // lotesDiferem counts batch rows, mudancas counts changed columns over all rows. A created
  // ESTOQUE row with one created batch gives 1 and 6: four ESTOQUE columns plus the batch's two.
  std::size_t lotesDiferem = 0, mudancas = 0;
  // When set, the plan must throw an error of this kind, and none of the expected values above are
  // looked at.
  std::optional<plat::ErrorKind> erro{};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Caso.
// Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Caso &c, std::ostream *os) { *os << c.nome; }

// Takes the value already multiplied by 10000: n(12340) is 1,234 and n(2000) is 0,2.
TValor n(std::int64_t escalado) { return TValor::Exato(escalado, 4); }

class Plan : public ::testing::TestWithParam<Caso> {};

// Builds the movement and the stored rows from the case, plans once, then checks the rebuilt
// values, the count of differences and the shape of each change. Values are compared as text, so
// their formatting is pinned as well: "2,5" would not match "2,50".
TEST_P(Plan, RebuildsAndComparesAProductAsTheDatabaseWouldStoreIt) {
  const Caso &c = GetParam();
  TColunas colunas;
  // Only QUAN1 changes type between cases; the other five columns stay at scale 4. That is why 2 +
  // 1.5e-9 can be kept as 2,0000000015 in QUAN1 while the same sum in the batch's entry is 2.
  colunas.quan1 = TColuna{c.escalaQuan1};
  colunas.quan2 = colunas.vato1 = colunas.vato4 = colunas.qentrada = colunas.qsaida = TColuna{4};

  // A deque, because push_back leaves the addresses of its existing elements valid; a vector could
  // reallocate and leave earlier lines pointing at freed strings. It must also outlive the calls
  // to Planeja below.
  std::deque<QString> textos;  // the movement points at its batch codes
  TMovProduto mov;
  mov.preco = c.preco;
  // Each line gets a QString of its own even when the code repeats, so two "L1" lines hand
  // mov.Lote different addresses with equal text.
  const auto elemento = [&](const Elemento &e) {
    textos.push_back(QString::fromLatin1(e.lote));
    return TElementoMov{mov.Lote(&textos.back()), e.qtd, e.total};
  };
  for (const Elemento &e : c.entradas) mov.entradas.push_back(elemento(e));
  for (const Elemento &e : c.saidas) mov.saidas.push_back(elemento(e));

  TProdutoGravado gravado;
  TLinhaEstoque estoque;
  estoque.criada = c.estoqueCriado;
  // A created row is left with its default values, since it held nothing before the job.
  if (!c.estoqueCriado)
    estoque.quan1 = c.quan1, estoque.quan2 = c.quan2, estoque.vato1 = c.vato1, estoque.vato4 = c.vato4;
  gravado.estoque = estoque;
  for (const LoteGravado &l : c.lotes) {
    TLinhaLote linha;
    linha.codigo = QString::fromLatin1(l.codigo);
    linha.criada = l.criada;
    if (!l.criada) linha.qentrada = l.qentrada, linha.qsaida = l.qsaida;
    gravado.lotes.push_back(linha);
  }

  // Handled before the ordinary call, which would throw here. In the overflow case each 5e14 fits
  // a 64-bit integer at scale 4 (5e18), but their sum needs 1e19, past the limit of about 9.22e18.
  // FAIL returns from the test, and an exception of another type escapes the catch and fails the
  // case.
  if (c.erro) {
    try {
      Planeja(1, QStringLiteral("0000001"), &mov, gravado, colunas);
      FAIL() << "o plano não recusou";
    } catch (const plat::Error &e) {
      EXPECT_EQ(e.kind(), *c.erro) << e.what();
    }
    return;
  }
  const TPlanoProduto p = Planeja(1, QStringLiteral("0000001"), &mov, gravado, colunas);
  // QUAN1 follows the entries and QUAN2 the exits, with no netting: 2.5 in and 1 out gives 2,5 and
  // 1.
  EXPECT_EQ(p.reconstruido.quan1.Texto(), QString::fromLatin1(c.eQuan1));
  EXPECT_EQ(p.reconstruido.quan2.Texto(), QString::fromLatin1(c.eQuan2));
  // The rounding falls on the finished sum: 1.2345 - 0.0004 is 1.2341, hence 1,234. Rounding line
  // by line would give 1,235.
  EXPECT_EQ(p.reconstruido.vato1.Texto(), QString::fromLatin1(c.eVato1));
  // VATO4 follows the price and not the lines: a preco of 6171 gives 0,6171.
  EXPECT_EQ(p.reconstruido.vato4.Texto(), QString::fromLatin1(c.eVato4));
  // An ASSERT, because the loop below indexes the rebuilt batches by the expected count and would
  // read past the end of a shorter list.
  ASSERT_EQ(p.reconstruido.lotes.size(), c.eLotes.size());
  for (std::size_t i = 0; i < c.eLotes.size(); ++i) {
    // Lines that differ only by trailing blanks must have merged by now: "L1  " with 3 and "L1"
    // with 1 come out as one "L1" with 4.
    EXPECT_EQ(p.reconstruido.lotes[i].codigo, QString::fromLatin1(c.eLotes[i].codigo));
    EXPECT_EQ(p.reconstruido.lotes[i].entrada.Texto(), QString::fromLatin1(c.eLotes[i].entrada)) << i;
    EXPECT_EQ(p.reconstruido.lotes[i].saida.Texto(), QString::fromLatin1(c.eLotes[i].saida)) << i;
  }
  // A created row counts as different even when all its values are zero, so this flag cannot be
  // worked out from the values alone.
  EXPECT_EQ(p.diferenca.estoque, c.estoqueDifere);
  EXPECT_EQ(p.diferenca.lotes.size(), c.lotesDiferem);
  EXPECT_EQ(p.diferenca.mudancas.size(), c.mudancas);
  // Checks each change both ways: a created row must show an empty value before, and an existing
  // row must show one even if it was zero. The batch lookup can yield null, so it is tested before
  // being dereferenced; a batch that is not found is held to the rule for existing rows.
  for (const TMudanca &m : p.diferenca.mudancas) {
    // A created row has no value before; every other change has one.
    const bool criada =
        m.tabela == QStringLiteral("ESTOQUE") ? c.estoqueCriado : gravado.Lote(m.lote) && gravado.Lote(m.lote)->criada;
    EXPECT_EQ(m.antes.isEmpty(), criada) << m.tabela.toStdString() << " " << m.coluna.toStdString();
  }
}

// The lambda at the end names each test after its nome, so a failure points to the case and not to
// an index. Where a case leaves out an expected value, the defaults still assert it: zero text, no
// difference and no changes.
INSTANTIATE_TEST_SUITE_P(Cases, Plan,
                         ::testing::Values(
                             // Rows the job creates differ even where every rebuilt value is zero.
                             Caso{.nome = "CreatedRowsWithZeroValues",
                                  .estoqueCriado = true,
                                  .lotes = {{"L1", {}, {}, true}},
                                  .eLotes = {{"L1", "0", "0"}},
                                  .estoqueDifere = true,
                                  .lotesDiferem = 1,
                                  .mudancas = 6},
                             Caso{.nome = "CreatedRows",
                                  .entradas = {{"L1", 2.5f, 10.0f}},
                                  .saidas = {{"L1", 1.0f, 0.0f}},
                                  .preco = 40000,
                                  .estoqueCriado = true,
                                  .lotes = {{"L1", {}, {}, true}},
                                  .eQuan1 = "2,5",
                                  .eQuan2 = "1",
                                  .eVato1 = "10",
                                  .eVato4 = "4",
                                  .eLotes = {{"L1", "2,5", "1"}},
                                  .estoqueDifere = true,
                                  .lotesDiferem = 1,
                                  .mudancas = 6},
                             // Exact rows: nothing differs, nothing is written.
                             Caso{.nome = "ExactRows",
                                  .entradas = {{"L1", 2.5f, 10.0f}},
                                  .preco = 40000,
                                  .quan1 = n(25000),
                                  .quan2 = n(0),
                                  .vato1 = n(100000),
                                  .vato4 = n(40000),
                                  .lotes = {{"L1", n(25000), n(0)}},
                                  .eQuan1 = "2,5",
                                  .eVato1 = "10",
                                  .eVato4 = "4",
                                  .eLotes = {{"L1", "2,5", "0"}}},
                             // A stored "L1" is the batch the lines call "L1  ": the database compares codes
                             // without trailing blanks.
                             Caso{.nome = "BatchesThatDifferOnlyByTrailingBlanks",
                                  .entradas = {{"L1  ", 3.0f, 6.0f}, {"L1", 1.0f, 2.0f}},
                                  .preco = 20000,
                                  .quan1 = n(40000),
                                  .quan2 = n(0),
                                  .vato1 = n(80000),
                                  .vato4 = n(20000),
                                  .lotes = {{"L1", n(0), n(0)}},
                                  .eQuan1 = "4",
                                  .eVato1 = "8",
                                  .eVato4 = "2",
                                  .eLotes = {{"L1", "4", "0"}},
                                  .lotesDiferem = 1,
                                  .mudancas = 1},
                             // A sum over nulls only (NaN) counts as nothing.
                             Caso{.nome = "NaNSum",
                                  .entradas = {{"L1", std::nanf(""), 1.0f}, {"L1", 5.0f, std::nanf("")}},
                                  .preco = 2000,
                                  .quan1 = n(50000),
                                  .quan2 = n(0),
                                  .vato1 = n(10000),
                                  .vato4 = n(2000),
                                  .lotes = {{"L1", n(50000), n(0)}},
                                  .eQuan1 = "5",
                                  .eVato1 = "1",
                                  .eVato4 = "0,2",
                                  .eLotes = {{"L1", "5", "0"}}},
                             // Past what the column's integer holds the server refuses the addition: so does
                             // the plan, instead of wrapping.
                             Caso{.nome = "NumericOverflow",
                                  .entradas = {{"L1", 5e14f, 1.0f}, {"L1", 5e14f, 1.0f}},
                                  .estoqueCriado = true,
                                  .erro = plat::ErrorKind::Refused},
                             // VATO1 is brought to three decimals, half away from zero.
                             Caso{.nome = "Vato1AtThreeDecimals",
                                  .entradas = {{"L1", 1.0f, 1.2345f}, {"L1", 1.0f, -0.0004f}},
                                  .preco = 6171,
                                  .quan1 = n(20000),
                                  .quan2 = n(0),
                                  .vato1 = n(12340),
                                  .vato4 = n(6171),
                                  .lotes = {{"L1", n(20000), n(0)}},
                                  .eQuan1 = "2",
                                  .eVato1 = "1,234",
                                  .eVato4 = "0,6171",
                                  .eLotes = {{"L1", "2", "0"}},
                                  .estoqueDifere = false},
                             // A sum past 8 decimals travels as an exponent literal, a double: a NUMERIC
                             // column rounds it back to its scale, a DOUBLE PRECISION column keeps it.
                             Caso{.nome = "ExponentLiteralIntoANumericColumn",
                                  .entradas = {{"L1", 1.5e-9f, 0.0f}, {"L1", 2.0f, 0.0f}},
                                  .estoqueCriado = true,
                                  .lotes = {{"L1", {}, {}, true}},
                                  .eQuan1 = "2",
                                  .eLotes = {{"L1", "2", "0"}},
                                  .estoqueDifere = true,
                                  .lotesDiferem = 1,
                                  .mudancas = 6},
                             Caso{.nome = "ExponentLiteralIntoADoubleColumn",
                                  .entradas = {{"L1", 1.5e-9f, 0.0f}, {"L1", 2.0f, 0.0f}},
                                  .estoqueCriado = true,
                                  .lotes = {{"L1", {}, {}, true}},
                                  .escalaQuan1 = std::nullopt,
                                  .eQuan1 = "2,0000000015",
                                  .eLotes = {{"L1", "2", "0"}},
                                  .estoqueDifere = true,
                                  .lotesDiferem = 1,
                                  .mudancas = 6}),
                         [](const ::testing::TestParamInfo<Caso> &i) { return std::string(i.param.nome); });

}  // namespace
