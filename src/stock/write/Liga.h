#pragma once
// The one way the job binds values to a prepared statement: each value by its type, in
// the order of the statement's parameters. A value as a column stores it (TValor, null
// included), a text, a whole number (a unit, a record version), a date (null when
// invalid), a text that may be null.

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

#include "db/PreparedStatement.h"
#include "stock/unit/Valor.h"

namespace liga {

inline void Um(plat::PreparedStatement &s, int i, const TValor &v) { v.Liga(s, i); }
inline void Um(plat::PreparedStatement &s, int i, const QString &v) { s.setText(i, v); }
inline void Um(plat::PreparedStatement &s, int i, int v) { s.setDecimal(i, v, 0); }
inline void Um(plat::PreparedStatement &s, int i, std::int64_t v) { s.setDecimal(i, v, 0); }
inline void Um(plat::PreparedStatement &s, int i, const QDate &v) {
  if (v.isValid())
    s.setDate(i, v);
  else
    s.setNull(i);
}
inline void Um(plat::PreparedStatement &s, int i, const std::optional<QString> &v) {
  if (v)
    s.setText(i, *v);
  else
    s.setNull(i);
}

}  // namespace liga

// Binds `valores` as parameters `primeiro`, `primeiro` + 1, … of `stmt`; returns the
// index after the last.
template <class... V>
int LigaDesde(plat::PreparedStatement &stmt, int primeiro, const V &...valores) {
  int i = primeiro;
  (liga::Um(stmt, i++, valores), ...);
  return i;
}

// Binds `valores` as the parameters of `stmt`, from the first.
template <class... V>
void Liga(plat::PreparedStatement &stmt, const V &...valores) {
  LigaDesde(stmt, 0, valores...);
}
