#pragma once
// The per-product apply: one product's stock rows rebuilt in one transaction. The
// ESTOQUE row gets QUAN1, VATO1 (at three decimals) and QUAN2 summed from the product's
// movement and VATO4 its average unit price (0 without entries); each of its
// LOTE_UNIDADE rows gets QENTRADA and QSAIDA summed from the batch's movement (0 for a
// batch without movement) and, when the batch has one, its last non-blank dosage text.
// One UPDATE per row, with bound values. The transaction commits whole or rolls back
// whole, so the product's rows hold either their totals from before or their new ones.
//
// TAplicador keeps one attachment and its three prepared statements for the whole
// phase, one applier per thread. Products are applied in runs: one transaction holds a
// run of products, each product under a savepoint of its own. A product that fails is
// rolled back to its savepoint alone, so it keeps its old totals and the others of the
// run go on; Confirma() commits the run whole. Each product's rows therefore change
// together or not at all, exactly as with one transaction per product, while the server
// writes one commit per run instead of one per product (a commit is a forced write to
// disk, and it was what bounded the apply).
//
// Thread rule: an applier belongs to one thread at a time; Cancela() may be called from
// any thread.

#include <QString>
#include <memory>
#include <vector>

#include "db/Connection.h"
#include "db/PreparedStatement.h"
#include "stock/Totais.h"

struct TMovProduto;

class TAplicador {
 public:
  // Attaches with `params` (a copy) and prepares the statements. Throws plat::DbError.
  explicit TAplicador(const plat::ConnectionParams &params);
  ~TAplicador();

  // Rebuilds `produto` of `unidade` in the current run (started when none is open):
  // its movement (null: none) and the codes of its LOTE_UNIDADE rows. Throws the error
  // that rolled the product back; the run stays open unless the attachment is gone.
  void AtualizaProduto(int unidade, const QString &produto, const TMovProduto *movimento,
                       const std::vector<QString> &lotes);
  // Commits the run. Throws the commit's error; the run is then rolled back whole.
  void Confirma();
  // Rolls the open run back, if any; never throws.
  void Desfaz();

  plat::Connection &conexao() { return conn_; }

 private:
  plat::Connection conn_;
  std::unique_ptr<plat::PreparedStatement> estoque_, lote_, lotePosologia_;
  TColuna quan1_, quan2_, vato1_, qentrada_, qsaida_;
};
