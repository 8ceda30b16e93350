#pragma once
// One row of a streamed query (Connection::forEach): the values in column order, and
// the column names. A view: it lives only as long as the call that hands it over.

#include <QString>
#include <QVariant>
#include <vector>

namespace plat {

class Row {
 public:
  Row(const std::vector<QString> &names, const std::vector<QVariant> &values) : names_(names), values_(values) {}
  const QVariant &operator[](int i) const { return values_[static_cast<std::size_t>(i)]; }
  // The position of a column by name (case ignored); throws DbError when absent.
  int index(const QString &name) const;

 private:
  const std::vector<QString> &names_;
  const std::vector<QVariant> &values_;
};

}  // namespace plat
