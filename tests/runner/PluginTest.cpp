// The check's plugin line and metrics text from its figures, made in memory: the
// state by the thresholds, the performance data field by field, and each table's series.
#include <gtest/gtest.h>

#include "runner/PluginEMetricas.h"

#include <QStringList>

namespace {

// The count of differing products is given apart from the row counts and is not derived from them,
// so a case can set figures that disagree. The fixed 2 units, 100 products and 1.5 seconds appear
// literally in the texts expected below.
TFigurasConferencia figuras(long produtosDiferentes, long estoque, long lotes, long diarios, long itens) {
  TFigurasConferencia f;
  f.concluida = true;
  f.banco = QStringLiteral("h/3050:/d.fdb");
  f.selecao = QStringLiteral("all");
  f.unidades = 2;
  f.produtos = 100;
  f.produtosDiferentes = produtosDiferentes;
  f.estoque = estoque;
  f.lotes = lotes;
  f.diarios = diarios;
  f.itens = itens;
  f.segundos = 1.5;
  return f;
}

struct CasoEstado {
  const char *nome;
  TFigurasConferencia f;
  TLimites limites;
  EstadoPlugin estado;
};

class PluginState : public ::testing::TestWithParam<CasoEstado> {};

TEST_P(PluginState, FollowsTheThresholds) {
  const CasoEstado &c = GetParam();
  EXPECT_EQ(static_cast<int>(Estado(c.f, c.limites)), static_cast<int>(c.estado));
  // Indexed by the number of the state, so the names must stay in the order of EstadoPlugin's
  // values; reordering that enum means reordering this list.
  static const char *const nomes[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  EXPECT_TRUE(
      LinhaPlugin(c.f, c.limites)
          .startsWith(QStringLiteral("URederer %1 - ").arg(QString::fromLatin1(nomes[static_cast<int>(c.estado)]))));
}

// All counts are zero here, so only concluida being false can keep the state from being Ok.
TFigurasConferencia naoConcluida() {
  TFigurasConferencia f = figuras(0, 0, 0, 0, 0);
  f.concluida = false;
  f.motivo = QStringLiteral("o servidor não respondeu");
  return f;
}

// Limits are the warning and then the critical one, and a count must exceed a limit to trigger it:
// with {0, 5}, 5 products give Warning and 6 give Critical. Without a critical limit even 900 stay
// at Warning. Daily rows or placeholder codes give Warning although no product differs.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginState,
    ::testing::Values(CasoEstado{"NothingDiffers", figuras(0, 0, 0, 0, 0), {0, 5}, EstadoPlugin::Ok},
                      CasoEstado{"AtTheWarningThreshold", figuras(2, 2, 0, 0, 0), {2, 5}, EstadoPlugin::Ok},
                      CasoEstado{"AboveTheWarningThreshold", figuras(3, 3, 0, 0, 0), {2, 5}, EstadoPlugin::Warning},
                      CasoEstado{"AtTheCriticalThreshold", figuras(5, 5, 0, 0, 0), {0, 5}, EstadoPlugin::Warning},
                      CasoEstado{"AboveTheCriticalThreshold", figuras(6, 6, 0, 0, 0), {0, 5}, EstadoPlugin::Critical},
                      CasoEstado{
                          "NoCriticalThreshold", figuras(900, 900, 0, 0, 0), {0, std::nullopt}, EstadoPlugin::Warning},
                      CasoEstado{"DailyRowsAlone", figuras(0, 0, 0, 4, 0), {0, 5}, EstadoPlugin::Warning},
                      CasoEstado{"PlaceholderCodesAlone", figuras(0, 0, 0, 0, 3), {0, 5}, EstadoPlugin::Warning},
                      CasoEstado{"NotCompleted", naoConcluida(), {0, 5}, EstadoPlugin::Unknown}),
    [](const ::testing::TestParamInfo<CasoEstado> &i) { return std::string(i.param.nome); });

// Batch rows alone differ: the products that differ are their own count, not the stock
// rows'; warn and crit in their places.
TEST(PluginLine, CarriesEachFigureInItsField) {
  // The field 2;1;5;0 is value, warning limit, critical limit and minimum. The counts differ from
  // one another, and estoque is 0 while two products differ, so a figure printed in another's
  // field would fail the comparison.
  const QStringList linhas = LinhaPlugin(figuras(2, 0, 3, 7, 1), {1, 5}).split(QLatin1Char('\n'));
  ASSERT_EQ(linhas.size(), 2);
  EXPECT_TRUE(
      linhas[0].endsWith(QStringLiteral("| unidades=2 produtos=100 produtos_diferentes=2;1;5;0 estoque=0 "
                                        "lote_unidade=3 estoque_diario=7 itens=1 segundos=1.5s")))
      << linhas[0].toStdString();
  EXPECT_EQ(linhas[1], QStringLiteral("2 de 100 produtos diferem em 2 unidade(s); linhas diárias: 7, lotes "
                                      "provisórios: 1"));
}

// The first line stays short in every state, whatever the cause's length; the long
// output after it carries the details, the cause whole, and no "|" or line break of its
// own that a monitoring system would read as performance data or a line more.
TEST(PluginLine, TheFirstLineIsShortAndTheDetailsFollowIt) {
  // The 200 letters make the cause far too long for the short text, and the "|" and the line break
  // after them are the two characters that would split the output wrongly. Since they stand at the
  // end, a cause cut short would also be noticed.
  TFigurasConferencia longa = naoConcluida();
  longa.motivo = QStringLiteral("ao conectar em servidor-muito-distante.exemplo/3050:/dados/") + QString(200, u'x') +
                 QStringLiteral(".fdb: a | b\nlinha dois");
  const struct {
    const char *nome;
    TFigurasConferencia f;
    const char *detalhe;
  } casos[] = {
      {"nada difere", figuras(0, 0, 0, 0, 0), "nada difere em 2 unidade(s), 100 produtos"},
      {"produtos", figuras(900000, 900000, 0, 0, 0), "900000 de 100 produtos diferem em 2 unidade(s)"},
      {"só diárias", figuras(0, 0, 0, 4, 0), "linhas diárias: 4, lotes provisórios: 0"},
      {"não concluída", longa, "dados/xxxxxxxx"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.nome);
    const QStringList linhas = LinhaPlugin(c.f, {0, 5}).split(QLatin1Char('\n'));
    ASSERT_EQ(linhas.size(), 2) << linhas.join(QLatin1Char('\n')).toStdString();
    const qsizetype barra = linhas[0].indexOf(QLatin1Char('|'));
    ASSERT_GT(barra, 0);
    // Exactly one bar may stand in the first line, the one that starts the performance data.
    EXPECT_EQ(linhas[0].indexOf(QLatin1Char('|'), barra + 1), -1) << linhas[0].toStdString();
    // Takes what lies between the state's name and the bar: section with index 1 drops the part
    // before the first " - " and keeps any later " - " in the text. Only this part is held to
    // kMaxTextoCurto, not the performance data.
    const QString texto = linhas[0].left(barra).section(QStringLiteral(" - "), 1).trimmed();
    EXPECT_LE(texto.size(), kMaxTextoCurto) << texto.toStdString();
    EXPECT_FALSE(texto.isEmpty());
    EXPECT_TRUE(linhas[1].contains(QString::fromUtf8(c.detalhe))) << linhas[1].toStdString();
    EXPECT_FALSE(linhas[1].contains(QLatin1Char('|'))) << linhas[1].toStdString();
  }
  // Inside the cause a bar becomes "/" and a line break becomes a blank, so its words survive on
  // one line.
  EXPECT_TRUE(LinhaPlugin(longa, {0, 5}).endsWith(QStringLiteral(".fdb: a / b linha dois")));
}

// Each table's series carries that table's count.
TEST(MetricsText, CarriesEachTablesRows) {
  // The five counts are all different, and 5 stock rows stand against 2 products, so swapped
  // series would be seen. The time is passed in, which lets the timestamp line be compared
  // exactly.
  const QString t = TextoMetricas(figuras(2, 5, 3, 7, 1), 1700000000);
  const QString alvo = QStringLiteral("banco=\"h/3050:/d.fdb\",unidades=\"all\"");
  for (const auto &[tabela, linhas] :
       {std::pair{"ESTOQUE", 5}, std::pair{"LOTE_UNIDADE", 3}, std::pair{"ESTOQUE_DIARIO", 7}, std::pair{"ITENS", 1}}) {
    // The line break belongs to the text looked for: without it, a series ending in 50 would also
    // match a search for 5.
    EXPECT_TRUE(t.contains(QStringLiteral("urederer_check_rows_differing{%1,tabela=\"%2\"} %3\n")
                               .arg(alvo, QString::fromLatin1(tabela))
                               .arg(linhas)))
        << tabela << "\n"
        << t.toStdString();
  }
  EXPECT_TRUE(t.contains(QStringLiteral("urederer_check_products_differing{%1} 2\n").arg(alvo)));
  EXPECT_TRUE(t.contains(QStringLiteral("urederer_check_last_success_timestamp_seconds{%1} 1700000000\n").arg(alvo)));
}

}  // namespace
