/*
 * Holds the loaded movement arrays and indexes them by product code, so that a lookup returns
 * positions or a pointer into the arrays instead of copies.
 */
#include "stock/Movimento.h"

std::vector<TItemMov> vEntradas;
std::vector<TItemMov> vSaidas;
std::vector<TItemPreco> vPrecos;

namespace {

// One lasting empty vector, so that a product without elements can also be answered by reference.
const std::vector<int> &semElementos() {
  static const std::vector<int> vazio;
  return vazio;
}

QHash<QString, std::vector<int>> indexa(const std::vector<TItemMov> &itens) {
  QHash<QString, std::vector<int>> indice;
  indice.reserve(static_cast<qsizetype>(itens.size()));
  for (std::size_t i = 0; i < itens.size(); ++i) {
    indice[itens[i].CADPRO].push_back(static_cast<int>(i));
  }
  return indice;
}

}  // namespace

// Keeps references and positions, not copies: the arrays must outlive this object and not change
// after it is built.
TMovimento::TMovimento(const std::vector<TItemMov> &entradas, const std::vector<TItemMov> &saidas,
                       const std::vector<TItemPreco> &precos)
    : entradas_(entradas),
      saidas_(saidas),
      precos_(precos),
      indiceEntradas_(indexa(entradas)),
      indiceSaidas_(indexa(saidas)) {
  for (std::size_t i = 0; i < precos.size(); ++i) {
    // The first price of a product wins; later duplicates are ignored.
    if (!indicePrecos_.contains(precos[i].CADPRO)) indicePrecos_.insert(precos[i].CADPRO, static_cast<int>(i));
  }
}

const std::vector<int> &TMovimento::Entradas(const QString &cadpro) const {
  const auto it = indiceEntradas_.constFind(cadpro);
  return it == indiceEntradas_.constEnd() ? semElementos() : it.value();
}

const std::vector<int> &TMovimento::Saidas(const QString &cadpro) const {
  const auto it = indiceSaidas_.constFind(cadpro);
  return it == indiceSaidas_.constEnd() ? semElementos() : it.value();
}

// The pointer leads into the price array itself.
const TItemPreco *TMovimento::Preco(const QString &cadpro) const {
  const auto it = indicePrecos_.constFind(cadpro);
  return it == indicePrecos_.constEnd() ? nullptr : &precos_[static_cast<std::size_t>(it.value())];
}
