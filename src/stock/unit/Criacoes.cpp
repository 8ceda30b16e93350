/*
 * Works out which ESTOQUE and LOTE_UNIDADE rows a unit's movement lines ask for and the stored
 * rows lack, then turns that list into zero-valued rows beside the stored ones. CriacoesDasLinhas
 * lists a coded batch as its group arrives; groups with a blank code wait until the reading ends,
 * since several can share one placeholder row. It must be given the rows as they stood before
 * Acrescenta, whose additions would hide what is lacking.
 */
#include "stock/unit/Criacoes.h"

#include <QHash>

#include "base/Text.h"
#include "db/Connection.h"
#include "stock/unit/Colunas.h"
#include "stock/unit/Gravado.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"

const TCriacoesProduto *TCriacoes::Produto(const QString &cadpro) const {
  const auto it = porProduto.constFind(cadpro);
  return it == porProduto.constEnd() ? nullptr : &it.value();
}

// The reader takes these columns by position. COUNT(VALIDADE) skips nulls, so comparing it with
// COUNT(*) reveals a line without an expiry date: 3 lines with 2 dates give 3 > 2.
QString SqlDasCriacoes(const TSelecao *so, plat::SqlParamValues &valores) {
  return QStringLiteral(
             "SELECT CADPRO, LOTE, MAX(IIF(QUAN1 > 0, 1, 0)), COUNT(*), COUNT(VALIDADE), MIN(VALIDADE) "
             "FROM ITENS WHERE %1 GROUP BY CADPRO, LOTE")
      .arg(LinhasDaUnidade(QString(), so, valores));
}

TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, const TExistentes &gravado, const TSelecao *so) {
  TCriacoes c;
  // Called only once a row is known to be lacking, so a product that misses nothing stays out of
  // porProduto, ordem and produtos.
  auto produto = [&](const QString &cadpro) -> TCriacoesProduto & {
    auto it = c.porProduto.find(cadpro);
    if (it == c.porProduto.end()) {
      it = c.porProduto.insert(cadpro, {});
      c.ordem.push_back(cadpro);
      if (!gravado.TemProduto(cadpro)) c.produtos.push_back(cadpro);
    }
    return it.value();
  };
  auto criaLote = [&](const QString &cadpro, const QString &lote, const QDate &validade) {
    if (gravado.TemLote(cadpro, lote)) return;  // stored
    TCriacoesProduto &p = produto(cadpro);
    // Listed already (equal codes but for trailing blanks).
    if (LoteDe(p.lotes, lote, [](const TLoteNovo &l) -> const QString & { return *l.codigo; })) return;
    p.lotes.push_back({c.codigos(lote), validade});
    ++c.lotes;
  };
  struct SemLote {
    int linhas = 0;
    bool nula = false;  // a line without an expiry date
    QDate menor;
  };
  QHash<QString, SemLote> semLote;
  std::vector<QString> ordemSemLote;
  QString cadpro;                       // the rows come product by product: one text for all of a product's rows
  auto fecha = [&](const QString &p) {  // the product's rows have all come: no room kept to grow
    const auto it = c.porProduto.find(p);
    if (it != c.porProduto.end()) it->lotes.shrink_to_fit();
  };
  plat::SqlParamValues u{{QStringLiteral("U"), unidade}};
  conn.forEach(SqlDasCriacoes(so, u), u, [&](const plat::Row &r) {
    if (so && !so->Quer(r[0].toString())) return;  // another product the selection let through
    if (const QString lido = r[0].toString(); lido != cadpro) {
      fecha(cadpro);
      cadpro = lido;
    }
    const QString lote = r[1].toString();
    const int linhas = r[3].toInt();
    const bool nula = linhas > r[4].toInt();
    const QDate menor = r[5].isNull() ? QDate() : r[5].toDate();
    if (r[2].toInt() == 1) {
      if (!gravado.TemEstoque(cadpro)) {
        TCriacoesProduto &p = produto(cadpro);
        // Entries can lie in several batch groups of one product; the test counts its single
        // ESTOQUE row once.
        if (!p.estoque) ++c.estoques;
        p.estoque = true;
      }
    }
    if (!plat::trimControl(lote).isEmpty()) {
      criaLote(cadpro, lote, nula ? QDate() : menor);
      return;
    }
    auto it = semLote.find(cadpro);
    if (it == semLote.end()) {
      ordemSemLote.push_back(cadpro);
      it = semLote.insert(cadpro, {});
    }
    SemLote &s = it.value();
    // Null and empty codes arrive as separate groups and are folded here: 2 lines expiring in May
    // and 3 in March give 5 lines and March. One undated line makes the row's date null, whatever
    // menor holds.
    s.linhas += linhas;
    s.nula = s.nula || nula;
    if (!nula && (!s.menor.isValid() || menor < s.menor)) s.menor = menor;
  });
  fecha(cadpro);
  for (const QString &p : ordemSemLote) {
    const SemLote &s = semLote[p];
    // The count is kept even when the placeholder row exists already. If lines carried that code
    // themselves, criaLote finds the row and leaves its date alone.
    c.semLote.emplace_back(p, s.linhas);
    const auto it = c.porProduto.find(p);
    if (it != c.porProduto.end()) it->lotes.reserve(it->lotes.size() + 1);  // one more, not double
    criaLote(p, kLotePadrao, s.nula ? QDate() : s.menor);
  }
  return c;
}

// Run it once per product, with creations worked out against these same rows: it appends without
// looking for duplicates. Carimbo passes over rows marked criada, so the stamp still speaks for
// the stored rows alone.
void Acrescenta(TProdutoGravado &gravado, const TCriacoesProduto &criacoes, const TColunas &colunas) {
  if (criacoes.estoque) {
    TLinhaEstoque e;
    e.quan1 = TValor::DeDecimal(0, 0, colunas.quan1);
    e.quan2 = TValor::DeDecimal(0, 0, colunas.quan2);
    e.criada = true;
    gravado.estoque = e;
  }
  gravado.lotes.reserve(gravado.lotes.size() + criacoes.lotes.size());
  for (const TLoteNovo &n : criacoes.lotes) {
    TLinhaLote l;
    l.codigo = *n.codigo;
    l.qentrada = TValor::DeDecimal(0, 0, colunas.qentrada);
    l.qsaida = TValor::DeDecimal(0, 0, colunas.qsaida);
    l.criada = true;
    l.validade = n.validade;
    gravado.lotes.push_back(std::move(l));
  }
}

void AcrescentaCriacoes(TGravado &gravado, const TCriacoes &criacoes, const TColunas &colunas) {
  for (const QString &cadpro : criacoes.ordem)
    Acrescenta(gravado.Garante(cadpro), criacoes.porProduto[cadpro], colunas);
}
