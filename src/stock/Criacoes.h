#pragma once
// The rows the reset creates before a unit's totals are rebuilt, as read from the
// movement lines through the items catalog: an ESTOQUE row for each product with an
// entry quantity and none yet, a LOTE_UNIDADE row for each batch of its lines without
// one. Lines without a batch code get the placeholder code, and their product one batch
// row under it (a null expiry date when one of those lines has none, else the earliest),
// unless it has one already. One list for the job, which creates them, and for the
// check, which reports them.

#include <QDate>
#include <QString>
#include <vector>

namespace plat {
class Connection;
}

inline const QString kLotePadrao = QStringLiteral("000000000000");

struct TLoteACriar {
  QString cadpro, lote;
  QDate validade;  // null: none
};

struct TCriacoes {
  std::vector<QString> estoques;
  std::vector<TLoteACriar> lotes;
  // More rows to create than the limit asked for: the lists stop there.
  bool muitosEstoques = false, muitosLotes = false;
  // Products with lines without a batch code, and how many such lines each has.
  std::vector<std::pair<QString, int>> semLote;
};

class TGravado;

enum class TTipoCriacao { Estoques, Lotes };

// The catalog queries of `sgdb` (the database kind) for `unidade`, read on `conn` in
// its open transaction. Throws plat::DbError, and plat::Error(BadInput) for an expiry
// date that is not a date.
TCriacoes ListaCriacoes(plat::Connection &conn, int unidade, const QString &sgdb, TTipoCriacao tipo);

// The same rows worked out from one grouping of the unit's lines (product, batch code)
// held against `gravado`, the unit's rows as read in the same snapshot or before: one
// scan of the lines instead of the catalog's two, and the lines without a batch code
// counted in it too. Each list holds at most `limite` rows (the job creates more with
// the catalog's statements and needs no list). Throws plat::DbError.
TCriacoes CriacoesDasLinhas(plat::Connection &conn, int unidade, const TGravado &gravado,
                            std::size_t limite = static_cast<std::size_t>(-1));
