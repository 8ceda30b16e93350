#pragma once
// The check: what a recalculation of a unit would write, compared with what is stored,
// without writing anything. Totals per product and batch (with the three-decimal entry
// values and the average prices), the rows the reset would create, the placeholder
// batch codes it would stamp, and the daily rows from the snapshot's start date: every
// difference goes to a TRegistroMudancas, with the comparison the job uses to write only
// differences. Each unit is read in one read-only snapshot transaction, so its reads
// agree with each other while the unit keeps working, and the server refuses any write.

#include <QString>
#include <vector>

#include "stock/report/Mudancas.h"

namespace plat {
class Connection;
}

struct TConferido {
  long produtos = 0, lotes = 0, diarios = 0;  // rows compared (created ones included)
  long falhas = 0;                            // products whose rebuild failed (said in `avisos`)
  long diferentes = 0;                        // products whose ESTOQUE or batch rows differ
  std::vector<QString> avisos;
};

// Checks `unidade` on `conn` (no transaction open). Throws plat::DbError, and
// plat::Error(BadInput) when the database has no row of the unit.
TConferido ConfereUnidade(plat::Connection &conn, int unidade, TRegistroMudancas &registro);

// The units with movement or stock rows in the database, in order.
std::vector<int> UnidadesDoBanco(plat::Connection &conn);
