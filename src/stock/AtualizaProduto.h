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
// phase, one applier per thread.
//
// Thread rule: an applier belongs to one thread at a time; Cancela() may be called from
// any thread.

#include <QString>
#include <memory>
#include <vector>

#include "platform/Connection.h"
#include "platform/PreparedStatement.h"
#include "stock/Totais.h"

struct TMovProduto;

class TAplicador {
 public:
  // Attaches with `params` (a copy) and prepares the statements. Throws plat::DbError.
  explicit TAplicador(const plat::ConnectionParams &params);
  ~TAplicador();

  // Rebuilds `produto` of `unidade`: its movement (null: none) and the codes of its
  // LOTE_UNIDADE rows. Throws the error that rolled the product back.
  void AtualizaProduto(int unidade, const QString &produto, const TMovProduto *movimento,
                       const std::vector<QString> &lotes);

  plat::Connection &conexao() { return conn_; }

 private:
  plat::Connection conn_;
  std::unique_ptr<plat::PreparedStatement> estoque_, lote_, lotePosologia_;
  TColuna quan1_, quan2_, vato1_, qentrada_, qsaida_;
};
