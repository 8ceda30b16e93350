/*
 * Looks names up by a linear scan that ignores case; set() appends only when the scan finds no
 * match, so a name is held at most once.
 */
#include "db/ConnectionParams.h"

namespace plat {

void ConnectionParams::set(const QString &name, const QString &value) {
  for (auto &item : items_) {
    if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
      item.second = value;
      return;
    }
  }
  items_.emplace_back(name, value);
}

QString ConnectionParams::value(const QString &name) const {
  for (const auto &item : items_) {
    if (item.first.compare(name, Qt::CaseInsensitive) == 0) return item.second;
  }
  // Reads the same as a stored null string; contains() tells the two apart.
  return {};
}

bool ConnectionParams::contains(const QString &name) const {
  for (const auto &item : items_) {
    if (item.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace plat
