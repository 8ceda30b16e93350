#pragma once
// The data layer's error: the database's own formatted message, its error code (the
// first GDS code of the status vector, 0 when the error is ours) and its SQLSTATE.

#include <QString>
#include <stdexcept>
#include <string>

namespace plat {

class DbError : public std::runtime_error {
 public:
  DbError(const std::string &message, long code = 0, std::string sqlState = {})
      : std::runtime_error(message), code_(code), sqlState_(std::move(sqlState)) {}
  long code() const { return code_; }
  const std::string &sqlState() const { return sqlState_; }
  // True for the codes that mean the attachment itself is gone (network failure,
  // server shutdown, attachment killed), after which a fresh attach may succeed.
  bool connectionLost() const;

 private:
  long code_;
  std::string sqlState_;
};

}  // namespace plat
