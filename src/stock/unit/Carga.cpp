#include "stock/unit/Carga.h"

#include <QLocale>
#include <cmath>
#include <memory>

#include "base/Arredonda.h"
#include "base/Decimal.h"
#include "base/RegionalFormat.h"
#include "base/Text.h"
#include "db/Connection.h"
#include "stock/unit/Criacoes.h"
#include "stock/unit/LiteralNumerico.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"

namespace {

// The average unit price in ten-thousandths: TOTAL / QTD of the product's first priced
// group, rounded to four decimals; 0 without one, or with an empty, zero or negative
// quantity. An empty total counts as zero. The texts are the sums as the data layer
// renders them.
std::int64_t PrecoMedio(const QString &qtdTexto, const QString &totalTexto) {
  const QString qtd = plat::trimControl(qtdTexto);
  if (qtd.isEmpty()) return 0;
  const auto q = plat::parseFixed4(qtd);
  if (!q) throw LiteralError(QStringLiteral("quantidade de preço inválida: '%1'").arg(qtdTexto).toStdString());
  if (*q <= 0) return 0;
  const QString total = plat::trimControl(totalTexto);
  std::int64_t t = 0;
  if (!total.isEmpty()) {
    const auto lido = plat::parseFixed4(total);
    if (!lido) throw LiteralError(QStringLiteral("total de preço inválido: '%1'").arg(totalTexto).toStdString());
    t = *lido;
  }
  const double p = Arredonda(static_cast<double>(t) / static_cast<double>(*q), 4);
  return std::llround(p * 10000.0);
}

float Simples(const QVariant &v) { return v.isNull() ? std::nanf("") : static_cast<float>(v.toDouble()); }

// A line's batch code as the reset leaves it: a line without one is under the
// placeholder code. Grouped by it, the movement reads the same groups, in the same
// order, whether the reset has stamped the lines yet or not.
const char *const kLote = "COALESCE(NULLIF(I.LOTE, ''), '000000000000')";

const char *const kJuncao =
    " FROM ITENS I INNER JOIN REQUISICAO R ON R.CD_UNIDADE = I.CD_UNIDADE AND R.ANO = I.ANO AND "
    "R.NUMERO = I.NUMERO WHERE ";

}  // namespace

QString SqlDaCarga(TCarga carga, const TSelecao *so, plat::SqlParamValues &valores) {
  const QString linhas = LinhasDaUnidade(carga == TCarga::Precos ? QString() : QStringLiteral("I."), so, valores);
  switch (carga) {
    case TCarga::Entradas:
      return QStringLiteral("SELECT I.CADPRO, ") + QLatin1String(kLote) +
             QStringLiteral(", I.POSOLOGIA, CAST(SUM(I.QUAN1) AS FLOAT) AS QTDE, CAST(SUM(I.VATO1) AS FLOAT) AS TOTE") +
             QLatin1String(kJuncao) + linhas +
             QStringLiteral("  AND I.QUAN1 > 0   AND R.ENTR = 'S' GROUP BY I.CADPRO, ") + QLatin1String(kLote) +
             QStringLiteral(", I.POSOLOGIA ");
    case TCarga::Saidas:
      return QStringLiteral("SELECT I.CADPRO, ") + QLatin1String(kLote) +
             QStringLiteral(", CAST(SUM(I.QUAN2) AS FLOAT) QTDS") + QLatin1String(kJuncao) + linhas +
             QStringLiteral("  AND I.QUAN2 > 0   AND R.SAID = 'S' GROUP BY I.CADPRO, ") + QLatin1String(kLote);
    case TCarga::Precos:
      return QStringLiteral("SELECT CADPRO, SUM(QUAN1) QTD, SUM(VATO1) TOTAL FROM ITENS WHERE ") + linhas +
             QStringLiteral(" AND VAUN1 > 0 GROUP BY CADPRO");
  }
  return {};
}

void Carrega(TCarga carga, plat::Connection &conn, int unidade, TMovimento &mov, const TSelecao *so) {
  plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
  const QString sql = SqlDaCarga(carga, so, u);
  // The groups of other products a selection lets through are not the load's.
  auto quer = [so](const plat::Row &r) { return !so || so->Quer(r[0].toString()); };
  // One element per group, in the order the database returns them. The groups come
  // product by product: once a product's groups have all come, its vectors keep no room
  // to grow (a unit holds thousands of products). A line without a batch counts under
  // the placeholder code the reset gives it.
  auto codigo = [](const plat::Row &r, TTabelaTextos &textos) {
    const QString lido = r[1].toString();
    return textos(plat::trimControl(lido).isEmpty() ? kLotePadrao : lido);
  };
  auto entradas = [&mov, codigo, quer, anterior = std::make_shared<QString>()](const plat::Row &r) {
    if (!quer(r)) return;
    const QString cadpro = r[0].toString();
    if (cadpro != *anterior) {
      const auto it = mov.entradas.find(*anterior);
      if (it != mov.entradas.end()) {
        it->lotes.shrink_to_fit();
        it->entradas.shrink_to_fit();
      }
      *anterior = cadpro;
    }
    TMovProduto &p = mov.entradas[cadpro];
    const int lote = p.Lote(codigo(r, mov.textosEntradas));
    const QString posologia = r[2].toString();
    if (!plat::trimControl(posologia).isEmpty()) {
      p.lotes[static_cast<std::size_t>(lote)].POSOLOGIA = mov.textosEntradas(posologia);
    }
    p.entradas.push_back({lote, Simples(r[3]), Simples(r[4])});
  };
  // Exits keep their batch code with each element: Junta gives them the product's batches.
  auto saidas = [&mov, codigo, quer, anterior = std::make_shared<QString>()](const plat::Row &r) {
    if (!quer(r)) return;
    const QString cadpro = r[0].toString();
    if (cadpro != *anterior) {
      const auto it = mov.saidas.find(*anterior);
      if (it != mov.saidas.end()) it->shrink_to_fit();
      *anterior = cadpro;
    }
    mov.saidas[cadpro].push_back({codigo(r, mov.textosSaidas), Simples(r[2])});
  };
  switch (carga) {
    case TCarga::Entradas: conn.forEach(sql, u, entradas); break;
    case TCarga::Saidas: conn.forEach(sql, u, saidas); break;
    case TCarga::Precos:
      conn.forEach(sql, u, [&mov, quer](const plat::Row &r) {
        if (!quer(r)) return;
        const QString cadpro = r[0].toString();
        if (mov.precos.contains(cadpro)) return;  // the first priced group counts
        TPrecoMov &p = mov.precos[cadpro];
        try {
          p.preco = PrecoMedio(plat::Dataset::render(r[1], plat::FieldType::Float, QLocale()),
                               plat::Dataset::render(r[2], plat::FieldType::Float, QLocale()));
        } catch (const std::exception &e) {
          p.erro = QString::fromUtf8(e.what());
        }
      });
      break;
  }
}

void CarregaTudo(plat::Connection &conn, int unidade, TMovimento &mov) {
  for (TCarga c : {TCarga::Entradas, TCarga::Saidas, TCarga::Precos}) Carrega(c, conn, unidade, mov);
  mov.Junta();
}
