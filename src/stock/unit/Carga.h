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

// The statement the load runs: the unit :U's movement, or that of `produtos` alone, their
// codes bound into `valores` (which must hold :U), met as `acesso` says.
QString SqlDaCarga(TCarga carga, const std::vector<QString> *produtos, plat::SqlParamValues &valores,
                   TAcessoLinhas acesso = TAcessoLinhas::PeloCodigo);

// Fills the load's own part of `movimento` (see TMovimento): the unit's movement, or
// only that of `produtos` (at most MaxPorLeitura(acesso)) when given. Throws
// plat::DbError.
void Carrega(TCarga carga, plat::Connection &conn, int unidade, TMovimento &movimento,
             const std::vector<QString> *produtos = nullptr, TAcessoLinhas acesso = TAcessoLinhas::PeloCodigo);
// The three loads one after the other on `conn`, then merged.
void CarregaTudo(plat::Connection &conn, int unidade, TMovimento &movimento);
