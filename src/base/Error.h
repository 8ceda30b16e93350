#pragma once
// The one error base of the program. Every layer's error derives from plat::Error and
// carries a kind that callers branch on instead of parsing messages; the message is the
// text an operator reads (the database's own formatted message for database errors).

#include <stdexcept>
#include <string>

namespace plat {

enum class ErrorKind {
  Connection,   // the server could not be reached, or the attachment is gone
  Refused,      // the database refused a statement (constraint, trigger, bad SQL)
  LockTimeout,  // a row stayed locked by another transaction past the lock timeout
  Cancelled,    // the work was stopped on request (a close request, a signal)
  BadInput,     // input that cannot be used: package, settings, a value out of range
  Internal,     // anything else: a fault of the program itself
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace plat
