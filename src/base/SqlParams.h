#pragma once
// Named SQL parameters. Firebird's DSQL takes only "?" placeholders, while the system's
// statements name theirs (":CD_UNIDADE"). toPositional() turns each name outside string
// literals, quoted identifiers and comments into "?" and lists the names in order. In an
// EXECUTE BLOCK only the input parameter list takes names ("(U INTEGER = :U)"): in the
// block's body ":NAME" is a PSQL variable and stays as written.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

#include "base/NamedValues.h"

namespace plat {

struct PositionalSql {
  QString sql;        // the statement with "?" in place of each named parameter
  QStringList names;  // one per placeholder, in order, as written (without the colon)
};

PositionalSql toPositional(const QString &sql);

// Values bound by name (case ignored). A value is a QVariant: null, an integer, a
// double, a QString, a QDate, a QTime, a QDateTime or a plat::Decimal; its type decides
// how it is bound (an integer as BIGINT, a text as VARCHAR, and so on).
class SqlParamValues {
 public:
  SqlParamValues() = default;
  SqlParamValues(std::initializer_list<std::pair<QString, QVariant>> values) : values_(values) {}
  void set(const QString &name, const QVariant &value) { values_.set(name, value); }
  // The value of `name`; `found` tells whether the name was set at all.
  QVariant value(const QString &name, bool *found = nullptr) const {
    const QVariant *v = values_.find(name);
    if (found) *found = v != nullptr;
    return v ? *v : QVariant();
  }
  bool empty() const { return values_.empty(); }

 private:
  NamedValues<QVariant> values_;
};

}  // namespace plat
