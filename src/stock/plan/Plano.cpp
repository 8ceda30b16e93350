/*
 * Rebuilds a product's stock and batch totals from its movement, then finds which stored rows no
 * longer match. Planeja() runs the two steps in order: Reconstroi() adds the movement's elements
 * into accumulators, and Compara() puts each resulting value beside the stored one through
 * MudancaNumerica(). The batch indices in the difference point into the rebuilt list, so the two
 * halves of a plan must stay together. No state is kept between calls.
 */
#include "stock/plan/Plano.h"

#include "base/Error.h"
#include "stock/unit/LiteralNumerico.h"
#include "stock/unit/Movimento.h"

// The answer does not depend on `saida`, so a caller that wants no detail still learns which rows
// differ. With 10 stored and 8 rebuilt the difference is -2; the same 8 on a created row leaves
// `antes` empty and gives 8.
bool MudancaNumerica(std::vector<TMudanca> *saida, const TMudanca &chave, const char *coluna, const TValor &antes,
                     const TValor &depois, bool criada) {
  if (!criada && antes == depois) return false;
  if (!saida) return true;
  TMudanca m = chave;
  m.coluna = QString::fromLatin1(coluna);
  m.antes = criada ? QString() : antes.Texto();
  m.depois = depois.Texto();
  m.diferenca = depois.Aproximado() - (criada ? 0.0 : antes.Aproximado());
  saida->push_back(std::move(m));
  return true;
}

const TLoteReconstruido *TProdutoReconstruido::Lote(const QString &codigo) const {
  return LoteDe(lotes, codigo, [](const TLoteReconstruido &l) -> const QString & { return l.codigo; });
}

namespace {

// A null `mov` is a product without movement: its sums stay at zero and its stored batches are
// still listed, so old totals are brought down to zero.
TProdutoReconstruido Reconstroi(const TMovProduto *mov, const TProdutoGravado &gravado, const TColunas &c) {
  if (mov && !mov->erroPreco.isEmpty()) throw plat::Error(plat::ErrorKind::BadInput, mov->erroPreco.toStdString());
  TAcumulador quan1(c.quan1), quan2(c.quan2), vato1(c.vato1);
  struct Lote {
    QString codigo;
    TAcumulador entrada, saida;
    QString posologia;
  };
  std::vector<Lote> porLote;
  // Finds the batch or appends it with empty sums. The reference points into porLote and a later
  // append may move the elements, so use it at once and do not keep it.
  auto lote = [&](const QString &codigo) -> Lote & {
    if (Lote *l = LoteDe(porLote, codigo, [](const Lote &l) -> const QString & { return l.codigo; })) return *l;
    porLote.push_back({codigo, TAcumulador(c.qentrada), TAcumulador(c.qsaida), QString()});
    return porLote.back();
  };
  // Stored batches go in first, so one that the movement no longer mentions is still rebuilt, with
  // zero totals, and gets compared.
  for (const TLinhaLote &l : gravado.lotes) lote(l.codigo);
  bool temEntradas = false;
  if (mov) {
    for (const TElementoMov &e : mov->entradas) {
      temEntradas = true;
      const TValorLiteral qtd = LiteralDeSimples(e.QTD);
      quan1.Soma(qtd);
      vato1.Soma(LiteralDeSimples(e.TOTAL));
      lote(*mov->lotes[static_cast<std::size_t>(e.lote)].LOTE).entrada.Soma(qtd);
    }
    for (const TElementoMov &x : mov->saidas) {
      const TValorLiteral qtd = LiteralDeSimples(x.QTD);
      quan2.Soma(qtd);
      lote(*mov->lotes[static_cast<std::size_t>(x.lote)].LOTE).saida.Soma(qtd);
    }
    for (const TLoteMov &l : mov->lotes) {
      if (l.POSOLOGIA) lote(*l.LOTE).posologia = *l.POSOLOGIA;
    }
  }
  // Must come after the last Soma() and before Valor(): the reduction applies to the whole sum.
  vato1.TresDecimais();
  TProdutoReconstruido r;
  r.quan1 = quan1.Valor();
  r.quan2 = quan2.Valor();
  r.vato1 = vato1.Valor();
  // temEntradas is set only where `mov` is not null, so the price is not read through a null
  // pointer.
  r.vato4 = TValor::DeDecimal(temEntradas ? mov->preco : 0, 4, c.vato4);
  r.lotes.reserve(porLote.size());
  for (Lote &l : porLote) r.lotes.push_back({l.codigo, l.entrada.Valor(), l.saida.Valor(), l.posologia});
  return r;
}

TDiferencaProduto Compara(int unidade, const QString &produto, const TProdutoReconstruido &r, const TProdutoGravado &g,
                          bool detalha) {
  TDiferencaProduto d;
  std::vector<TMudanca> *saida = detalha ? &d.mudancas : nullptr;
  if (g.estoque) {
    const TLinhaEstoque &e = *g.estoque;
    TMudanca chave;
    chave.tabela = QStringLiteral("ESTOQUE");
    chave.unidade = unidade;
    chave.produto = produto;
    bool muda = MudancaNumerica(saida, chave, "QUAN1", e.quan1, r.quan1, e.criada);
    // `|=` and not `||`: each comparison has to run even when an earlier one differed, or its
    // change would be missing from the list.
    muda |= MudancaNumerica(saida, chave, "QUAN2", e.quan2, r.quan2, e.criada);
    muda |= MudancaNumerica(saida, chave, "VATO1", e.vato1, r.vato1, e.criada);
    muda |= MudancaNumerica(saida, chave, "VATO4", e.vato4, r.vato4, e.criada);
    d.estoque = muda;
  }
  for (std::size_t i = 0; i < r.lotes.size(); ++i) {
    const TLoteReconstruido &l = r.lotes[i];
    const TLinhaLote *s = g.Lote(l.codigo);
    if (!s) continue;
    TMudanca chave;
    chave.tabela = QStringLiteral("LOTE_UNIDADE");
    chave.unidade = unidade;
    chave.produto = produto;
    chave.lote = s->codigo;
    bool muda = s->criada;
    // The expiry date is reported only for a created row; on an existing row it is not compared.
    // The difference stays NaN, which marks the value as not numeric.
    if (saida && s->criada && s->validade.isValid()) {
      TMudanca m = chave;
      m.coluna = QStringLiteral("VALIDADE");
      m.depois = s->validade.toString(QStringLiteral("yyyy-MM-dd"));
      saida->push_back(m);
    }
    muda |= MudancaNumerica(saida, chave, "QENTRADA", s->qentrada, l.entrada, s->criada);
    muda |= MudancaNumerica(saida, chave, "QSAIDA", s->qsaida, l.saida, s->criada);
    if (!l.posologia.isEmpty() && (s->criada || l.posologia != s->posologia)) {
      muda = true;
      if (saida) {
        TMudanca m = chave;
        m.coluna = QStringLiteral("POSOLOGIA");
        m.antes = s->criada ? QString() : s->posologia;
        m.depois = l.posologia;
        saida->push_back(m);
      }
    }
    // The index is that of the rebuilt list, not of g.lotes: if only the second of three rebuilt
    // batches differs, the list holds 1.
    if (muda) d.lotes.push_back(i);
  }
  return d;
}

}  // namespace

TPlanoProduto Planeja(int unidade, const QString &produto, const TMovProduto *movimento, const TProdutoGravado &gravado,
                      const TColunas &colunas, bool detalha) {
  TPlanoProduto plano;
  plano.reconstruido = Reconstroi(movimento, gravado, colunas);
  plano.diferenca = Compara(unidade, produto, plano.reconstruido, gravado, detalha);
  return plano;
}
