#pragma once
// The types of the stock columns the recalculation writes, as the database declares
// them: a scaled integer with its decimals (NUMERIC, DECIMAL, the integers) or floating
// point (DOUBLE PRECISION, FLOAT). Totals are summed, compared and bound in the column's
// own type, so a value compares equal exactly when the column would store it unchanged.

#include "stock/unit/Valor.h"

namespace plat {
class Connection;
}

struct TColunas {
  // ESTOQUE
  TColuna quan1, quan2, vato1, vato4;
  // LOTE_UNIDADE
  TColuna qentrada, qsaida;
  // ESTOQUE_DIARIO: QTD_ENTRADAS, VLR_ENTRADAS, QTD_SAIDAS, VLR_SAIDAS
  TColuna diario[4];
};

// Reads the column types from the database's metadata (no write, any transaction).
// Throws plat::DbError; plat::Error(Refused) when a column is missing.
TColunas LeColunas(plat::Connection &conn);
