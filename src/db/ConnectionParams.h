#pragma once
// A connection's parameter set: ordered name=value pairs whose names are matched without
// regard to letter case, so setting "DataBase" replaces "Database" in place. A plain
// value: copying it gives an independent set.

#include <QString>
#include <utility>
#include <vector>

namespace plat {

class ConnectionParams {
 public:
  // Replaces the value of `name` (keeping its place and first spelling) or appends it.
  void set(const QString &name, const QString &value);
  QString value(const QString &name) const;
  bool contains(const QString &name) const;
  const std::vector<std::pair<QString, QString>> &items() const { return items_; }

 private:
  std::vector<std::pair<QString, QString>> items_;
};

}  // namespace plat
