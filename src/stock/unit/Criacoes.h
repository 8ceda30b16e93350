#pragma once
// The rows a rebuild gives a unit that misses them, as its movement lines ask (the same
// rows as the items catalog's kinds 12 and 13): an ESTOQUE row for each product with an
// entry quantity and none yet, a LOTE_UNIDADE row for each batch of its lines without
// one. Lines without a batch code get the placeholder code, and their product one batch
// row under it (a null expiry date when one of those lines has none, else the earliest),
// unless it has one already. One reading for the job, whose apply creates each
// product's rows with its rebuilt values, and for the check, which reports them.

#include <QDate>
#include <QHash>
#include <QString>
#include <vector>

#include "base/SqlParams.h"
#include "stock/unit/Movimento.h"
#include "stock/unit/SoProdutos.h"

namespace plat {
class Connection;
}

inline const QString kLotePadrao = QStringLiteral("000000000000");

// A batch row to create: its code (held by TCriacoes::codigos) and the expiry date it is
// created with (null: none).
struct TLoteNovo {
  const QString *codigo;
  QDate validade;
};

// The rows one product is given: its ESTOQUE row or not, and batch rows.
struct TCriacoesProduto {
  bool estoque = false;
  std::vector<TLoteNovo> lotes;
};

// Kept compact (a unit without totals yet creates a row for every product and batch):
// a product's rows become rows of TProdutoGravado only when Acrescenta asks for them.
struct TCriacoes {
  TCriacoes() = default;
  TCriacoes(TCriacoes &&) = default;  // the codes keep their addresses
  TCriacoes &operator=(TCriacoes &&) = default;
  TCriacoes(const TCriacoes &) = delete;  // a copy's rows would point at these codes

  TTabelaTextos codigos;  // the codes of the batch rows to create, each held once
  QHash<QString, TCriacoesProduto> porProduto;
  std::vector<QString> ordem;     // every product given rows, in the order listed
  std::vector<QString> produtos;  // those without any row before, in the same order
  long estoques = 0, lotes = 0;   // rows listed
  // Products with lines without a batch code, and how many such lines each has.
  std::vector<std::pair<QString, int>> semLote;

  const TCriacoesProduto *Produto(const QString &cadpro) const;  // null: none
};

class TGravado;
class TExistentes;
struct TProdutoGravado;
struct TColunas;

// The statement of the grouping below: the unit :U's lines, or those of the products of
// `so` alone, their values bound into `valores` (which must hold :U).
QString SqlDasCriacoes(const TSelecao *so, plat::SqlParamValues &valores);

// The rows the unit's lines ask for and `gravado` (which rows the unit has, as read in
// the same snapshot or before) lacks, worked out from one grouping of the unit's lines
// (product, batch code): one scan of the lines instead of the catalog's two, and the
// lines without a batch code counted in it too. Only the lines of the products of `so`
// when given. Throws plat::DbError.
TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, const TExistentes &gravado,
                            const TSelecao *so = nullptr);

// Adds a product's rows to create to its rows, as rows with no value before
// (`criada`): zero totals, no record version, the expiry date each batch row is created
// with.
void Acrescenta(TProdutoGravado &gravado, const TCriacoesProduto &criacoes, const TColunas &colunas);
// The same for every product of `criacoes`, in its order.
void AcrescentaCriacoes(TGravado &gravado, const TCriacoes &criacoes, const TColunas &colunas);
