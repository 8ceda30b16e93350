#pragma once
// The loads of a unit's movement (entries, exits, priced entries), summed by the
// database, into a TMovimento. Each load runs on the connection it is given, in its open
// transaction (a transaction of its own when none is open), so the job can run the three
// at once on three connections and a check can run them in one snapshot.

#include <QString>
#include <vector>

#include "base/SqlParams.h"
#include "stock/unit/SoProdutos.h"

class TMovimento;

namespace plat {
class Connection;
}

enum class TCarga { Entradas, Saidas, Precos };

// The statement the load runs: the unit :U's movement, or that of the products of `so`
// alone, their values bound into `valores` (which must hold :U).
QString SqlDaCarga(TCarga carga, const TSelecao *so, plat::SqlParamValues &valores);

// Fills the load's own part of `movimento` (see TMovimento): the unit's movement, or
// only that of the products of `so` when given. Throws plat::DbError.
void Carrega(TCarga carga, plat::Connection &conn, int unidade, TMovimento &movimento, const TSelecao *so = nullptr);
// The three loads one after the other on `conn`, then merged.
void CarregaTudo(plat::Connection &conn, int unidade, TMovimento &movimento);
