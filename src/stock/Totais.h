#pragma once
// A product's totals summed in memory exactly as the server would sum them when each
// movement element is added to the column on its own ("QUAN1 = QUAN1 + literal", one
// statement per element, from zero): the same value in the same column type, whatever
// the locale. So a total written once with one UPDATE equals the one that the
// element-by-element application of the movement leaves.
//
// The server adds a literal to a column exactly at the larger of the two scales and
// stores the result rounded half away from zero to the column's scale (NUMERIC, DECIMAL);
// a DOUBLE PRECISION column adds in double precision; a literal in exponent form is a
// double, and a NUMERIC column plus a double is a double rounded back to the column.

#include <cstdint>
#include <optional>

#include "stock/LiteralNumerico.h"

namespace plat {
class PreparedStatement;
}

// A column as the server types it: a scaled integer with `escala` decimals, or floating.
struct TColuna {
  std::optional<int> escala;  // empty: DOUBLE PRECISION or FLOAT
};

// One column's running total, from zero.
class TAcumulador {
 public:
  explicit TAcumulador(TColuna coluna = {}) : coluna_(coluna) {}
  // Adds one element as "column = column + literal" would. Throws
  // plat::Error(Refused) on an overflow that the server would refuse as well.
  void Soma(const TValorLiteral &v);
  // The total brought to three decimals as "CAST(column AS NUMERIC(15,3))" stored back
  // into the column would leave it.
  void TresDecimais();
  // Binds the total as parameter `i` of `stmt`.
  void Grava(plat::PreparedStatement &stmt, int i) const;

  bool exato() const { return coluna_.escala.has_value(); }
  std::int64_t escalado() const { return escalado_; }  // exact columns
  double real() const { return real_; }                // floating columns

 private:
  TColuna coluna_;
  std::int64_t escalado_ = 0;  // at the column's scale
  double real_ = 0.0;
};
