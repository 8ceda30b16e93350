#pragma once
// Dates, times and numbers written and read under the process's regional settings.
//
// Every function takes the locale explicitly and defaults to QLocale(), which is the
// locale of LANG/LC_ALL unless a test has called QLocale::setDefault. Nothing here
// changes the locale. SQL values never go through these functions: statements bind
// their values (db/PreparedStatement.h, base/SqlParams.h), whatever the locale says.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>
#include <string>

#include "base/Decimal.h"

namespace plat {

// Separators taken from the locale's short formats ("/" and ":" when it names none).
QString dateSeparator(const QLocale &loc = QLocale());
QString timeSeparator(const QLocale &loc = QLocale());

// "DD/MM/YYYY" and "HH:MM:SS" joined by the locale's separators.
QString formatDate(const QDate &date, const QLocale &loc = QLocale());
QString formatTime(const QTime &time, const QLocale &loc = QLocale());

// A duration in milliseconds written as the time of day it would be ("hh:mm:ss"),
// seconds truncated; 24 hours or more wrap around, and a negative duration (a job that
// ran past midnight) is taken modulo one day.
QString formatElapsed(std::int64_t ms, const QLocale &loc = QLocale());

// The pattern ",.# Kb": thousands separators, at most one decimal (rounded half away
// from zero), a zero decimal dropped with its separator, no leading zero below one,
// zero as no digits at all; then " Kb". 12345.67 gives "12.345,7 Kb" under pt_BR.
QString formatKb(double value, const QLocale &loc = QLocale());

// General number format: up to `digits` significant digits, no trailing zeros, no digit
// grouping, the locale's decimal separator; exponent form ("1,5E-7") below 1e-5 or at
// 10^digits and above. 3.3f widened to double gives "3,29999995231628" under pt_BR.
QString formatGeneral(double value, const QLocale &loc = QLocale(), int digits = 15);

// Reads a number written with the locale's decimal separator (or a dot), optional sign
// and exponent, no grouping; blanks around it are ignored. Empty on malformed text.
std::optional<double> parseNumber(const QString &text, const QLocale &loc = QLocale());

// Reads a number as a four-decimal fixed-point value (ten-thousandths), rounded half
// away from zero. Empty on malformed text or overflow.
std::optional<std::int64_t> parseFixed4(const QString &text, const QLocale &loc = QLocale());

}  // namespace plat
