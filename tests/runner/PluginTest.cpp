// The check's plugin line and metrics text from its figures, made in memory: the
// state by the thresholds, the performance data field by field, and each table's series.
#include <gtest/gtest.h>

#include "runner/PluginEMetricas.h"

namespace {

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
  static const char *const nomes[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  EXPECT_TRUE(
      LinhaPlugin(c.f, c.limites)
          .startsWith(QStringLiteral("URederer %1 - ").arg(QString::fromLatin1(nomes[static_cast<int>(c.estado)]))));
}

TFigurasConferencia naoConcluida() {
  TFigurasConferencia f = figuras(0, 0, 0, 0, 0);
  f.concluida = false;
  f.motivo = QStringLiteral("o servidor não respondeu");
  return f;
}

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
  const QString linha = LinhaPlugin(figuras(2, 0, 3, 7, 1), {1, 5});
  EXPECT_TRUE(
      linha.endsWith(QStringLiteral("| unidades=2 produtos=100 produtos_diferentes=2;1;5;0 estoque=0 "
                                    "lote_unidade=3 estoque_diario=7 itens=1 segundos=1.5s")))
      << linha.toStdString();
  EXPECT_FALSE(linha.contains(QLatin1Char('\n')));
}

// Each table's series carries that table's count.
TEST(MetricsText, CarriesEachTablesRows) {
  const QString t = TextoMetricas(figuras(2, 5, 3, 7, 1), 1700000000);
  const QString alvo = QStringLiteral("banco=\"h/3050:/d.fdb\",unidades=\"all\"");
  for (const auto &[tabela, linhas] :
       {std::pair{"ESTOQUE", 5}, std::pair{"LOTE_UNIDADE", 3}, std::pair{"ESTOQUE_DIARIO", 7}, std::pair{"ITENS", 1}}) {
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
