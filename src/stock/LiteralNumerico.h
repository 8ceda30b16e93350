#pragma once
// Numeric SQL literals from the movement texts, whatever the process locale says.
//
// The entry and exit totals are sums cast to single precision by the loading queries,
// and the data layer renders them in 15 significant digits of that single-precision
// value (3.3 is held as "3,29999995231628"). Written as they stand, such texts carry up
// to 14 decimals, and Firebird adds a NUMERIC(15,4) column and a 14-decimal literal in
// a 64-bit integer scaled by 10^14, which overflows once the total passes 92,233. So a
// text that is the 15-digit rendering of a single-precision value is written as that
// value's shortest decimal ("3.3"); any other number as its shortest form in up to 15
// significant digits. Literals that would need more than 8 decimals, or 15 or more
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

// The SQL literal of a movement text. Empty text (a sum over NULL values only) counts as
// zero. Throws LiteralError for text that is not a number.
QString LiteralNumerico(const QString &texto, const QLocale &loc = QLocale());

// The literal that carries one movement value: exact (mantissa times 10^-escala) or, in
// exponent form, a double.
struct TValorLiteral {
  bool exato = true;
  std::int64_t mantissa = 0;
  int escala = 0;
  double valor = 0.0;  // the double the server reads from an exponent-form literal
};

// The literal LiteralNumerico writes for a single-precision value (the loading queries
// cast the sums to FLOAT), as a value: its shortest decimal, else exponent form. NaN (a
// sum over nulls only) counts as zero, as an empty text does.
TValorLiteral LiteralDeSimples(float valor);

// A four-decimal fixed-point value (ten-thousandths) as an exact SQL literal: 25000 -> "2.5".
QString LiteralFixo4(std::int64_t dezmilesimos);
