#pragma once
// The daily snapshot: the unit's ESTOQUE_DIARIO rows from a start date on, compared
// with the database view VDIARIO_ESTOQUE, and only the rows that differ written. The
// comparison and the writes run in one snapshot transaction, so what is written is
// exactly what was compared, and a reader sees the old rows or the new ones, never a gap.

#include <QDate>
#include <QString>
#include <utility>
#include <vector>

#include "stock/report/Mudancas.h"
#include "stock/unit/Colunas.h"
#include "stock/unit/Valor.h"

namespace plat {
class Connection;
}

// The first date rebuilt: 2 December 1999 for a unit whose latest daily row is on or
// after 1 January 2000; 30 days before it otherwise (30 November 1899 without rows).
QDate InicioDiario(plat::Connection &conn, int unidade);

// A daily row to write, with the view's values as the columns store them.
struct TLinhaDiaria {
  QString cadpro;
  QDate data;
  TValor valores[4];  // QTD_ENTRADAS, VLR_ENTRADAS, QTD_SAIDAS, VLR_SAIDAS
  bool criada = false;
  bool semProduto = false;  // the view's row has no product (lines whose CADPRO is null)
};

struct TDiario {
  QDate inicio;
  // The rows to insert or update, when no more than kMaxPorChave differ: written by
  // their keys. More than that: `porChave` is empty and the view is merged whole.
  static constexpr std::size_t kMaxPorChave = 2000;
  std::vector<TLinhaDiaria> porChave;
  bool mescla = false;
  // No stored row from the start date on and no change wanted value by value: the view
  // was not read; every row of it is to be inserted (AplicaDiario counts them).
  bool soInsercoes = false;
  long iguais = 0, inseridas = 0, alteradas = 0;
  long semProduto = 0;                             // the view's rows without a product (ESTOQUE_DIARIO takes none)
  std::vector<std::pair<QString, QDate>> excluir;  // stored rows the view does not give
  long Mudancas() const { return inseridas + alteradas + static_cast<long>(excluir.size()); }
};

// Compares in the connection's open transaction; each changed value goes to `pendentes`
// (null: none). Throws plat::DbError.
TDiario ComparaDiario(plat::Connection &conn, int unidade, const TColunas &colunas, QDate inicio,
                      TRegistroMudancas::Transacao *pendentes);
// The unit's movement lines without a product (ITENS.CADPRO null) from `inicio` on,
// which give the view daily rows that ESTOQUE_DIARIO refuses: how many and the first by
// year, number and item, said in one phrase; empty text when there are none.
QString LinhasSemProduto(plat::Connection &conn, int unidade, const QDate &inicio);
// Writes what ComparaDiario found, in the same open transaction. Throws plat::DbError,
// or plat::Error (BadInput) naming the unit's movement lines without a product when
// those are what the table refused.
void AplicaDiario(plat::Connection &conn, int unidade, const TColunas &colunas, TDiario &diario);
