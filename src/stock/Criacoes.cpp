#include "stock/Criacoes.h"

#include <QHash>
#include <QSet>

#include "base/Text.h"
#include "db/Connection.h"
#include "stock/Colunas.h"
#include "stock/Gravado.h"
#include "stock/Movimento.h"

TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, const TGravado &gravado) {
  TCriacoes c;
  QSet<QString> comEstoque;   // products already listed for an ESTOQUE row
  QSet<QString> loteListado;  // "product\x1fbatch" already listed
  struct SemLote {
    int linhas = 0;
    bool nula = false;  // a line without an expiry date
    QDate menor;
  };
  QHash<QString, SemLote> semLote;
  std::vector<QString> ordemSemLote;
  auto listaLote = [&](const QString &cadpro, const QString &lote, const QDate &validade) {
    const QString chave = cadpro + QChar(0x1f) + ChaveLote(lote);
    if (loteListado.contains(chave)) return;
    const TProdutoGravado *g = gravado.Produto(cadpro);
    if (g && g->Lote(lote)) return;
    loteListado.insert(chave);
    c.lotes.push_back({cadpro, lote, validade});
  };
  conn.forEach(QStringLiteral("SELECT CADPRO, LOTE, MAX(IIF(QUAN1 > 0, 1, 0)), COUNT(*), COUNT(VALIDADE), "
                              "MIN(VALIDADE) FROM ITENS WHERE CD_UNIDADE = :U GROUP BY CADPRO, LOTE"),
               {{QStringLiteral("U"), unidade}}, [&](const plat::Row &r) {
                 const QString cadpro = r[0].toString();
                 const QString lote = r[1].toString();
                 const int linhas = r[3].toInt();
                 const bool nula = linhas > r[4].toInt();
                 const QDate menor = r[5].isNull() ? QDate() : r[5].toDate();
                 if (r[2].toInt() == 1 && !comEstoque.contains(cadpro)) {
                   const TProdutoGravado *g = gravado.Produto(cadpro);
                   if (!g || !g->estoque) c.estoques.push_back(cadpro);
                   comEstoque.insert(cadpro);
                 }
                 if (!plat::trimControl(lote).isEmpty()) {
                   listaLote(cadpro, lote, nula ? QDate() : menor);
                   return;
                 }
                 auto it = semLote.find(cadpro);
                 if (it == semLote.end()) {
                   ordemSemLote.push_back(cadpro);
                   it = semLote.insert(cadpro, {});
                 }
                 SemLote &s = it.value();
                 s.linhas += linhas;
                 s.nula = s.nula || nula;
                 if (!nula && (!s.menor.isValid() || menor < s.menor)) s.menor = menor;
               });
  for (const QString &cadpro : ordemSemLote) {
    const SemLote &s = semLote[cadpro];
    c.semLote.emplace_back(cadpro, s.linhas);
    listaLote(cadpro, kLotePadrao, s.nula ? QDate() : s.menor);
  }
  return c;
}

void AcrescentaCriacoes(TGravado &gravado, const TCriacoes &criacoes, const TColunas &colunas) {
  for (const QString &cadpro : criacoes.estoques) {
    TLinhaEstoque e;
    e.quan1 = TValor::DeDecimal(0, 0, colunas.quan1);
    e.quan2 = TValor::DeDecimal(0, 0, colunas.quan2);
    e.criada = true;
    gravado.Garante(cadpro).estoque = e;
  }
  for (const TLoteACriar &l : criacoes.lotes) {
    TProdutoGravado &p = gravado.Garante(l.cadpro);
    if (p.Lote(l.lote)) continue;
    TLinhaLote lote;
    lote.codigo = l.lote;
    lote.qentrada = TValor::DeDecimal(0, 0, colunas.qentrada);
    lote.qsaida = TValor::DeDecimal(0, 0, colunas.qsaida);
    lote.criada = true;
    lote.validade = l.validade;
    p.lotes.push_back(lote);
  }
}
