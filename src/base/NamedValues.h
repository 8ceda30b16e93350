#pragma once
// Ordered name=value pairs whose names are matched without regard to letter case:
// setting a name again replaces its value in place, keeping its place and its first
// spelling. A plain value: copying it gives an independent set. The bag behind a
// statement's named values and a connection's parameter set.

#include <QString>
#include <initializer_list>
#include <utility>
#include <vector>

namespace plat {

template <class T>
class NamedValues {
 public:
  NamedValues() = default;
  NamedValues(std::initializer_list<std::pair<QString, T>> values) {
    for (const auto &v : values) set(v.first, v.second);
  }

  void set(const QString &name, const T &value) {
    if (T *v = find(name)) {
      *v = value;
      return;
    }
    items_.emplace_back(name, value);
  }
  // The value of `name`, or null when it was never set.
  const T *find(const QString &name) const {
    for (const auto &item : items_) {
      if (item.first.compare(name, Qt::CaseInsensitive) == 0) return &item.second;
    }
    return nullptr;
  }
  T *find(const QString &name) { return const_cast<T *>(static_cast<const NamedValues &>(*this).find(name)); }
  bool empty() const { return items_.empty(); }
  const std::vector<std::pair<QString, T>> &items() const { return items_; }

 private:
  std::vector<std::pair<QString, T>> items_;
};

}  // namespace plat
