/*
 * Joins the separately loaded entries, exits and prices into one map keyed by product code. The
 * entries' map becomes the base, so a product met only in exits or prices is created while
 * merging.
 */
#include "stock/unit/Movimento.h"

#include <cmath>

#include "base/Text.h"

QString ChaveLote(const QString &lote) { return plat::withoutTrailingBlanks(lote); }

// Inserting a text already held returns the existing one, and a rehash moves no element, so
// pointers handed out earlier stay good as the table grows.
const QString *TTabelaTextos::operator()(const QString &texto) { return &*textos_.insert(texto).first; }

int TMovProduto::AchaLote(const QString &lote) const {
  const auto *l = LoteDe(lotes, lote, [](const auto &m) -> const QString & { return *m.LOTE; });
  return l ? static_cast<int>(l - lotes.data()) : -1;
}

int TMovProduto::Lote(const QString *lote) {
  const int i = AchaLote(*lote);
  if (i >= 0) return i;
  lotes.push_back({lote, nullptr});
  return static_cast<int>(lotes.size()) - 1;
}

void TMovimento::Junta() {
  produtos_ = std::move(entradas);
  for (auto it = saidas.begin(); it != saidas.end(); ++it) {
    TMovProduto &p = produtos_[it.key()];
    p.saidas.reserve(it.value().size());
    // Batches first met in an exit go after those of the entries, so the indexes the entries hold
    // still point at the right batch.
    for (const TSaidaMov &e : it.value()) p.saidas.push_back({p.Lote(e.lote), e.QTD, std::nanf("")});
  }
  for (auto it = precos.begin(); it != precos.end(); ++it) {
    TMovProduto &p = produtos_[it.key()];
    p.preco = it.value().preco;
    p.erroPreco = it.value().erro;
  }
  saidas = {};
  precos = {};
  // Read-only from here on: no room kept for growth.
  for (TMovProduto &p : produtos_) {
    p.lotes.shrink_to_fit();
    p.entradas.shrink_to_fit();
    p.saidas.shrink_to_fit();
  }
}

const TMovProduto *TMovimento::Produto(const QString &cadpro) const {
  const auto it = produtos_.constFind(cadpro);
  return it == produtos_.constEnd() ? nullptr : &it.value();
}
