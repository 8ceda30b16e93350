#pragma once
// A product's plan: its rows rebuilt from its movement and compared with the stored
// ones, value by value. One plan serves the job (which writes only the rows that
// differ) and the check (which writes nothing and reports them): values compare as the
// column stores them (TValor), a dosage text only where the movement gives one.

#include <QDate>
#include <QString>
#include <cmath>
#include <vector>

#include "stock/unit/Gravado.h"

struct TMovProduto;

// One changed value. `antes` is empty where the row is created, `depois` where it is
// deleted. `diferenca` is depois - antes for numbers (a missing side counts as 0), NaN
// for texts and dates.
struct TMudanca {
  QString tabela;
  int unidade = 0;
  QString produto;
  QString lote;
  QDate data;
  QString coluna;
  QString antes, depois;
  double diferenca = std::nan("");
};

// Whether a number changes (a created row's always does); when it does and `saida` is
// given, the change is added to it.
bool MudancaNumerica(std::vector<TMudanca> *saida, const TMudanca &chave, const char *coluna, const TValor &antes,
                     const TValor &depois, bool criada);

// A product's rows as the movement rebuilds them.
struct TLoteReconstruido {
  QString codigo;
  TValor entrada, saida;
  QString posologia;  // empty: the movement gives none, the column is left as it is
};

struct TProdutoReconstruido {
  TValor quan1, quan2, vato1, vato4;
  std::vector<TLoteReconstruido> lotes;  // every stored batch, then the movement's others

  const TLoteReconstruido *Lote(const QString &codigo) const;  // trailing blanks ignored
};

// The rows of a product that differ from their rebuilt values. A rebuilt batch missing
// from `gravado` has nothing to compare with and is left out; the rows a product is
// given are in `gravado` already, marked `criada`, and always differ.
struct TDiferencaProduto {
  bool estoque = false;            // the ESTOQUE row differs
  std::vector<std::size_t> lotes;  // indices into the rebuilt lotes that differ
  std::vector<TMudanca> mudancas;  // every differing value
  bool vazia() const { return !estoque && lotes.empty(); }
};

// A product's plan: its rows as its movement rebuilds them over its stored rows (with
// the rows it is given, marked `criada`), and which rows differ, each to be updated or
// created with its rebuilt values (every value before and after, when `detalha`). The
// one place where a product is rebuilt and compared: the job's apply and redo write the
// plan under their guard (TAplicador), the check reports it. Pure: reads no database.
// The rebuild sums in element order as the column would add them, VATO1 at three
// decimals, VATO4 the average price (0 without entries), each batch's last non-blank
// dosage text. Throws plat::Error(BadInput) when the price could not be worked out,
// plat::Error(Refused) on an overflow the database would refuse too.
struct TPlanoProduto {
  TProdutoReconstruido reconstruido;
  TDiferencaProduto diferenca;
  bool vazio() const { return diferenca.vazia(); }
};
TPlanoProduto Planeja(int unidade, const QString &produto, const TMovProduto *movimento, const TProdutoGravado &gravado,
                      const TColunas &colunas, bool detalha = true);
