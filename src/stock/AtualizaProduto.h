#pragma once
// The per-product apply: adds one product's loaded totals into the unit's ESTOQUE row
// (QUAN1, VATO1, VATO4, QUAN2) and LOTE_UNIDADE rows (QENTRADA, QSAIDA, POSOLOGIA), on a
// connection of its own, in one transaction committed or rolled back whole.
//
// Returns normally either way: empty text when the product was applied (or the code was
// empty: nothing to do, no connection opened), otherwise the error that rolled it back,
// so the job can report it. Only an error of the rollback itself leaves as an exception.
//
// Thread rule: many calls run at once on the pool's threads; each reads only its own
// arguments and the shared read-only movement view.

#include <QString>

class TMovimento;

struct TCredenciais {
  QString usuario;
  QString senha;
};

QString AtualizaProduto(const QString &unidade, const QString &produto, const QString &strCon,
                        const QString &login, const QString &usuario, const TMovimento &movimento,
                        const TCredenciais &credenciais);
