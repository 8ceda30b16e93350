#pragma once
// A connection's parameter set: ordered name=value pairs whose names are matched without
// regard to letter case, so setting "DataBase" replaces "Database" in place, and the
// connection's bounds and options as values of their own types. A plain value: copying
// it gives an independent set.

#include <QString>
#include <chrono>
#include <utility>
#include <vector>

#include "base/NamedValues.h"

namespace plat {

// How long a connection's steps may take (db/Connection.h); zero: no bound.
struct ConnectionBounds {
  std::chrono::seconds connect{0};  // a login, the whole of it
  std::chrono::seconds lock{0};     // a statement's wait for a row another transaction holds
  std::chrono::seconds read{0};     // the server's silence during one call
  // How long a job waits for a server that went away (a restart) before it gives up:
  // not a bound of one connection's, carried with them to every part of the job.
  std::chrono::seconds serverReturn{0};
};

class ConnectionParams {
 public:
  // Replaces the value of `name` (keeping its place and first spelling) or appends it.
  void set(const QString &name, const QString &value) { items_.set(name, value); }
  QString value(const QString &name) const {
    const QString *v = items_.find(name);
    return v ? *v : QString();
  }
  bool contains(const QString &name) const { return items_.find(name) != nullptr; }
  const std::vector<std::pair<QString, QString>> &items() const { return items_.items(); }

  const ConnectionBounds &bounds() const { return bounds_; }
  void setBounds(const ConnectionBounds &bounds) { bounds_ = bounds; }
  // The attachment leaves the old record versions it meets to others (db/Connection.h).
  bool noGarbageCollect() const { return noGarbageCollect_; }
  void setNoGarbageCollect(bool on) { noGarbageCollect_ = on; }

 private:
  NamedValues<QString> items_;
  ConnectionBounds bounds_;
  bool noGarbageCollect_ = false;
};

}  // namespace plat
