#pragma once
// The numeric SQL literal that carries one movement value, as a value.
//
// The entry and exit totals are sums cast to single precision by the loading queries.
// Written with all the digits of that value (3.3 is held as 3.29999995231628), a
// literal carries up to 14 decimals, and Firebird adds a NUMERIC(15,4) column and a
// 14-decimal literal in a 64-bit integer scaled by 10^14, which overflows once the
// total passes 92,233. So a single-precision value is written as its shortest decimal
// ("3.3"). Literals that would need more than 8 decimals, or 15 or more
// integer digits, are written in exponent form, which the server reads as DOUBLE
// PRECISION, so no literal can overflow a scaled addition.

#include <QLocale>
#include <QString>
#include <cstdint>
#include "base/Error.h"

class LiteralError : public plat::Error {
 public:
  explicit LiteralError(const std::string &message) : plat::Error(plat::ErrorKind::BadInput, message) {}
};

// The literal that carries one movement value: exact (mantissa times 10^-escala) or, in
// exponent form, a double.
struct TValorLiteral {
  bool exato = true;
  std::int64_t mantissa = 0;
  int escala = 0;
  double valor = 0.0;  // the double the server reads from an exponent-form literal
};

// The literal of a single-precision value (the loading queries cast the sums to FLOAT),
// as a value: its shortest decimal, else exponent form. NaN (a sum over nulls only)
// counts as zero.
TValorLiteral LiteralDeSimples(float valor);
