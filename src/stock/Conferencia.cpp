/*
 * Checks a unit's stored stock against what a recalculation would give, inside one read-only
 * snapshot. Stored rows are loaded and completed with those a reset would create, then each
 * product is planned from its movement and its differences go to the caller's register, followed
 * by the daily rows. The register accumulates across calls, while the returned counts and warnings
 * cover one unit.
 */
#include "stock/Conferencia.h"

#include <optional>

#include "db/Connection.h"
#include "stock/report/TransacaoAuditada.h"
#include "stock/unit/Carga.h"
#include "stock/unit/Colunas.h"
#include "stock/unit/Criacoes.h"
#include "stock/write/Diario.h"
#include "stock/unit/Gravado.h"
#include "stock/unit/Movimento.h"

// UNION drops duplicates, so a unit present in several tables is listed once, in ascending order.
// An empty result is left to the caller, which treats it as an error.
std::vector<int> UnidadesDoBanco(plat::Connection &conn) {
  std::vector<int> unidades;
  conn.forEach(QStringLiteral("SELECT CD_UNIDADE FROM ITENS UNION SELECT CD_UNIDADE FROM ESTOQUE UNION "
                              "SELECT CD_UNIDADE FROM LOTE_UNIDADE ORDER BY 1"),
               {}, [&](const plat::Row &r) { unidades.push_back(r[0].toInt()); });
  return unidades;
}

TConferido ConfereUnidade(plat::Connection &conn, int unidade, TRegistroMudancas &registro) {
  TConferido c;
  // The report's lines are written where this snapshot commits: the check's lines carry
  // no transaction number.
  TTransacaoAuditada leitura(conn, registro, plat::TransactionMode::ReadOnlySnapshot, 0,
                             TTransacaoAuditada::Numero::Nenhum);
  // Tested first so that a mistyped unit number ends in an error instead of passing as a unit
  // where nothing differs.
  if (!TemMovimentoOuEstoque(conn, unidade)) {
    throw plat::Error(
        plat::ErrorKind::BadInput,
        QStringLiteral("a unidade %1 não tem movimento nem estoque neste banco").arg(unidade).toStdString());
  }
  const TColunas colunas = LeColunas(conn);
  TGravado gravado = TGravado::Le(conn, unidade, colunas);

  // The rows the reset would create, as rows with no value before.
  const TCriacoes criacoes = CriacoesDasLinhas(conn, unidade, gravado);
  // Must precede the loop over gravado.Ordem(), so that the created rows are compared along with
  // the stored ones.
  AcrescentaCriacoes(gravado, criacoes, colunas);

  // The placeholder batch codes it would stamp.
  std::vector<TMudanca> carimbos;
  // One change per row, not per product: a product with 3 rows lacking a batch adds 3 identical
  // entries with an empty previous value. They count as changed ITENS rows but do not raise
  // c.diferentes.
  for (const auto &[cadpro, linhas] : criacoes.semLote) {
    TMudanca m;
    m.tabela = QStringLiteral("ITENS");
    m.unidade = unidade;
    m.produto = cadpro;
    m.coluna = QStringLiteral("LOTE");
    m.depois = kLotePadrao;
    carimbos.insert(carimbos.end(), static_cast<std::size_t>(linhas), m);
  }
  registro.Registra(carimbos);
  registro.Conta(TRegistroMudancas::Itens, static_cast<long>(carimbos.size()), 0);

  TMovimento movimento;
  CarregaTudo(conn, unidade, movimento);
  for (const QString &cadpro : gravado.Ordem()) {
    const TProdutoGravado &g = *gravado.Produto(cadpro);
    // Counted before planning, so a product that fails is still included in the totals.
    ++c.produtos;
    c.lotes += static_cast<long>(g.lotes.size());
    std::optional<TPlanoProduto> plano;
    try {
      plano.emplace(Planeja(unidade, cadpro, movimento.Produto(cadpro), g, colunas));
    } catch (const std::exception &e) {
      // One failing product does not stop the unit, but the caller reports the whole check as not
      // completed when falhas is above zero.
      ++c.falhas;
      c.avisos.push_back(QStringLiteral("unidade %1, produto %2 não pôde ser recalculado: %3")
                             .arg(unidade)
                             .arg(cadpro, QString::fromUtf8(e.what())));
      continue;
    }
    // A report that cannot be written (its reader gone, its disk full) ends the check: the
    // report is all it gives.
    registro.RegistraProduto(g, plano->diferenca);
    if (!plano->vazio()) ++c.diferentes;
  }

  const QDate inicio = InicioDiario(conn, unidade);
  const TDiario diario = ComparaDiario(conn, unidade, colunas, inicio, &leitura.mudancas());
  if (diario.semProduto > 0) {
    if (const QString linhas = LinhasSemProduto(conn, unidade, inicio); !linhas.isEmpty()) {
      c.avisos.push_back(QStringLiteral("unidade %1: %2: o recálculo não grava as linhas diárias da unidade até que "
                                        "elas recebam seu produto")
                             .arg(unidade)
                             .arg(linhas));
    }
  }
  leitura.mudancas().Conta(TRegistroMudancas::Diario, diario.Mudancas(), diario.iguais);
  // Rows to delete count as checked too: 2 inserted, 3 changed, 100 equal and 1 to delete give
  // 106.
  c.diarios = diario.inseridas + diario.alteradas + diario.iguais + static_cast<long>(diario.excluir.size());
  // Kept last, after the final differences and counts are recorded; an exception above skips it.
  leitura.commit();
  return c;
}
