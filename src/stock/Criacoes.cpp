/*
 * Finds the stock and batch rows that a unit's ITENS lines call for but that are not stored, and
 * adds them to `gravado` with zero quantities, marked as created. One grouped query drives it:
 * groups with a batch code are handled as they arrive, while those with a blank code are gathered
 * per product and resolved after the scan. The result lists the new products, counts the new rows
 * and tells how many lines lack a batch.
 */
#include "stock/Criacoes.h"

#include <QHash>

#include "base/Text.h"
#include "db/Connection.h"
#include "stock/Colunas.h"
#include "stock/Gravado.h"
#include "stock/Movimento.h"

TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, TGravado &gravado, const TColunas &colunas) {
  TCriacoes c;
  TTextos textos;  // batch codes repeat from product to product
  auto produto = [&](const QString &cadpro) -> TProdutoGravado & {
    // The test must precede Garante, which makes the product exist; afterwards a new product could
    // not be told from a stored one.
    if (!gravado.Produto(cadpro)) c.produtos.push_back(cadpro);
    return gravado.Garante(cadpro);
  };
  auto criaLote = [&](const QString &cadpro, const QString &lote, const QDate &validade) {
    const TProdutoGravado *g = gravado.Produto(cadpro);
    if (g && g->Lote(lote)) return;  // stored, or listed already (two codes equal but for trailing blanks)
    TLinhaLote l;
    l.codigo = textos(lote);
    l.qentrada = TValor::DeDecimal(0, 0, colunas.qentrada);
    l.qsaida = TValor::DeDecimal(0, 0, colunas.qsaida);
    l.criada = true;
    l.validade = validade;
    produto(cadpro).lotes.push_back(std::move(l));
    ++c.lotes;
  };
  struct SemLote {
    int linhas = 0;
    bool nula = false;  // a line without an expiry date
    QDate menor;
  };
  QHash<QString, SemLote> semLote;
  std::vector<QString> ordemSemLote;
  QString cadpro;  // the rows come product by product: one text for all of a product's rows
  // Each row is one product and batch. The third column is 1 when at least one line has a positive
  // QUAN1. COUNT(VALIDADE) skips nulls, so 5 lines with 3 dates mean that 2 have no expiry.
  conn.forEach(QStringLiteral("SELECT CADPRO, LOTE, MAX(IIF(QUAN1 > 0, 1, 0)), COUNT(*), COUNT(VALIDADE), "
                              "MIN(VALIDADE) FROM ITENS WHERE CD_UNIDADE = :U GROUP BY CADPRO, LOTE"),
               {{QStringLiteral("U"), unidade}}, [&](const plat::Row &r) {
                 if (const QString lido = r[0].toString(); lido != cadpro) {
                   // The product before is complete: its rows keep no room to grow.
                   if (TProdutoGravado *anterior = gravado.Altera(cadpro)) anterior->lotes.shrink_to_fit();
                   cadpro = lido;
                 }
                 const QString lote = r[1].toString();
                 const int linhas = r[3].toInt();
                 const bool nula = linhas > r[4].toInt();
                 const QDate menor = r[5].isNull() ? QDate() : r[5].toDate();
                 // Only a group with a positive QUAN1 calls for an ESTOQUE row; the batch row
                 // below is created either way.
                 if (r[2].toInt() == 1) {
                   const TProdutoGravado *g = gravado.Produto(cadpro);
                   if (!g || !g->estoque) {
                     TLinhaEstoque e;
                     e.quan1 = TValor::DeDecimal(0, 0, colunas.quan1);
                     e.quan2 = TValor::DeDecimal(0, 0, colunas.quan2);
                     e.criada = true;
                     produto(cadpro).estoque = e;
                     ++c.estoques;
                   }
                 }
                 if (!plat::trimControl(lote).isEmpty()) {
                   // One line without an expiry date leaves the whole batch without one; otherwise
                   // the earliest date is taken.
                   criaLote(cadpro, lote, nula ? QDate() : menor);
                   return;
                 }
                 auto it = semLote.find(cadpro);
                 if (it == semLote.end()) {
                   ordemSemLote.push_back(cadpro);
                   it = semLote.insert(cadpro, {});
                 }
                 SemLote &s = it.value();
                 // A product can have several blank groups, as NULL and a blank text are grouped
                 // apart: 2 lines in one and 3 in the other make 5. The earliest date is kept
                 // across them.
                 s.linhas += linhas;
                 s.nula = s.nula || nula;
                 if (!nula && (!s.menor.isValid() || menor < s.menor)) s.menor = menor;
               });
  if (TProdutoGravado *ultimo = gravado.Altera(cadpro)) ultimo->lotes.shrink_to_fit();
  // Done after the scan because a line may really carry the code kLotePadrao. Its batch then
  // exists with its own expiry date, and criaLote adds no second one. The separate vector keeps
  // the order of the query, which QHash does not.
  for (const QString &p : ordemSemLote) {
    const SemLote &s = semLote[p];
    c.semLote.emplace_back(p, s.linhas);
    if (TProdutoGravado *g = gravado.Altera(p)) g->lotes.reserve(g->lotes.size() + 1);  // one more, not double
    criaLote(p, kLotePadrao, s.nula ? QDate() : s.menor);
  }
  return c;
}
