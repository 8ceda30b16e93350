#pragma once
// Small text helpers shared by the whole program.

#include <QString>

namespace plat {

// Removes the characters with codes up to 32 (the blank and the control characters)
// from both ends.
QString trimControl(const QString &s);

// Without its trailing blanks: a code as the database compares codes (CHAR and VARCHAR
// values are equal whatever blanks end them).
QString withoutTrailingBlanks(const QString &s);

// A SQL string literal: the text in single quotes, each inner quote doubled.
QString quoted(const QString &s);

}  // namespace plat
