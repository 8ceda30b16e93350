#pragma once
// The rows a rebuild gives a unit that misses them, as its movement lines ask (the same
// rows as the items catalog's kinds 12 and 13): an ESTOQUE row for each product with an
// entry quantity and none yet, a LOTE_UNIDADE row for each batch of its lines without
// one. Lines without a batch code get the placeholder code, and their product one batch
// row under it (a null expiry date when one of those lines has none, else the earliest),
// unless it has one already. One reading for the job, whose apply creates each
// product's rows with its rebuilt values, and for the check, which reports them.

#include <QDate>
#include <QString>
#include <vector>

namespace plat {
class Connection;
}

inline const QString kLotePadrao = QStringLiteral("000000000000");

struct TCriacoes {
  // Products without any row before that were given some, in the order given.
  std::vector<QString> produtos;
  long estoques = 0, lotes = 0;  // rows added
  // Products with lines without a batch code, and how many such lines each has.
  std::vector<std::pair<QString, int>> semLote;
};

class TGravado;
struct TColunas;

// Adds to `gravado` (the unit's rows as read in the same snapshot or before) the rows
// the unit's lines ask for and it lacks, as rows with no value before (`criada`): zero
// totals, no record version, the expiry date each batch row is created with. Worked
// out from one grouping of the unit's lines (product, batch code): one scan of the
// lines instead of the catalog's two, and the lines without a batch code counted in it
// too. Throws plat::DbError.
TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, TGravado &gravado, const TColunas &colunas);
