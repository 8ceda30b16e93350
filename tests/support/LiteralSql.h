#pragma once
// SQL literals of movement texts, for the tests' own element-by-element rebuild: each
// movement element added to its column with one statement, as the figures the worker
// must equal. Locale-free: a text that is the 15-digit rendering of a single-precision
// value is written as that value's shortest decimal ("3,29999995231628" -> "3.3"), any
// other number as its shortest form in up to 15 significant digits; literals that would
// need more than 8 decimals, or 15 or more integer digits, in exponent form.

#include <QLocale>
#include <QString>
#include <cstdint>

namespace testing_support {

// Empty text (a sum over NULL values only) counts as zero. Throws LiteralError for
// text that is not a number.
QString LiteralNumerico(const QString &texto, const QLocale &loc = QLocale());

// A four-decimal fixed-point value (ten-thousandths) as an exact SQL literal: 25000 -> "2.5".
QString LiteralFixo4(std::int64_t dezmilesimos);

}  // namespace testing_support
