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

#include <QString>
#include <cstdint>
#include <optional>

#include "stock/unit/LiteralNumerico.h"

class QVariant;

namespace plat {
class PreparedStatement;
}

// A column as the server types it: a scaled integer with `escala` decimals, or floating.
struct TColuna {
  std::optional<int> escala;  // empty: DOUBLE PRECISION or FLOAT
};

// A value as a column stores it: null, a scaled integer at the column's scale, or a
// double. Two values are equal exactly when storing one over the other changes nothing.
class TValor {
 public:
  TValor() = default;  // null
  static TValor Exato(std::int64_t escalado, int escala);
  static TValor Real(double valor);
  // A value read from the database (a plat::Decimal, an integer or a double), as
  // `coluna` stores it.
  static TValor DoBanco(const QVariant &valor, TColuna coluna);
  // unscaled × 10^-escala assigned to `coluna`: rounded half away from zero to its
  // scale, or converted to a double as the server converts it.
  static TValor DeDecimal(std::int64_t unscaled, int escala, TColuna coluna);

  bool nulo() const { return tipo_ == Tipo::Nulo; }
  bool operator==(const TValor &o) const;
  // Plain decimal text with "," as the decimal mark: the exact digits without trailing
  // zeros, or the shortest text that reads back as the double; empty for null.
  QString Texto() const;
  double Aproximado() const;  // for ordering differences by size; 0 for null
  // Binds the value (null included) as parameter `i` of `stmt`.
  void Liga(plat::PreparedStatement &stmt, int i) const;

 private:
  // 16 bytes: a unit's stored rows hold tens of thousands of them.
  enum class Tipo : std::int8_t { Nulo, Exato, Real };
  union {
    std::int64_t escalado_ = 0;
    double real_;
  };
  Tipo tipo_ = Tipo::Nulo;
  std::int8_t escala_ = 0;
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

  TValor Valor() const;
  bool exato() const { return coluna_.escala.has_value(); }
  std::int64_t escalado() const { return escalado_; }  // exact columns
  double real() const { return real_; }                // floating columns

 private:
  TColuna coluna_;
  std::int64_t escalado_ = 0;  // at the column's scale
  double real_ = 0.0;
};
