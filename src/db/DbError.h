#pragma once
// The data layer's error: the database's own formatted message, its error code (the
// first GDS code of the status vector, 0 when the error is ours) and its SQLSTATE. The
// kind is Connection for a lost or refused attachment, LockTimeout when a lock wait ran
// past the transaction's lock timeout, Cancelled when the operation was cancelled, and
// Refused for every other error of the database.

#include <QString>
#include <string>

#include "base/Error.h"

namespace plat {

class DbError : public Error {
 public:
  DbError(const std::string &message, long code = 0, std::string sqlState = {}, ErrorKind kind = ErrorKind::Refused)
      : Error(kind, message), code_(code), sqlState_(std::move(sqlState)) {}
  long code() const { return code_; }
  const std::string &sqlState() const { return sqlState_; }
  bool lockTimeout() const { return kind() == ErrorKind::LockTimeout; }
  // The server could not be reached, or the attachment was lost or shut down: trying
  // again later may succeed (unlike a refused login or a missing database).
  bool connectionLost() const;
  // A row whose key another row holds already (a primary or unique key).
  bool duplicateKey() const;
  // The call was given up by this program for the server's silence (the read bound),
  // its connection cut: not a server that went away by itself.
  bool cutForSilence() const { return cutForSilence_; }
  DbError &markCutForSilence() {
    cutForSilence_ = true;
    return *this;
  }

 private:
  long code_;
  std::string sqlState_;
  bool cutForSilence_ = false;
};

// A server this program cannot work with (older than Firebird 3.0, or one whose version
// cannot be read), refused at login before anything is read or written: unusable input,
// as a database string that names no database would be.
class UnsupportedServer : public DbError {
 public:
  explicit UnsupportedServer(const std::string &message) : DbError(message, 0, {}, ErrorKind::BadInput) {}
};

}  // namespace plat
