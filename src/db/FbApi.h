#pragma once
// Private to the data layer: the Firebird client's entry points and the conversion of
// its exceptions into DbError. Only the data layer's sources include this header.

#include <firebird/Interface.h>

#include <QString>

#include "db/DbError.h"

namespace plat::fb {

Firebird::IMaster *master();
Firebird::IProvider *provider();  // the dispatcher, kept for the life of the process
Firebird::IUtil *util();

// A ThrowStatusWrapper of its own, disposed with the object. Not shareable between
// threads: make one per call.
class Status {
 public:
  Status() : wrapper_(master()->getStatus()) {}
  ~Status() { wrapper_.dispose(); }
  Status(const Status &) = delete;
  Status &operator=(const Status &) = delete;
  Firebird::ThrowStatusWrapper *get() { return &wrapper_; }

 private:
  Firebird::ThrowStatusWrapper wrapper_;
};

// The client library's major version (3 for Debian 12's libfbclient2, 4 for Debian 13's).
int clientMajor();

// Registers a shutdown callback that refuses the client's own shutdown on a signal.
void registerSignalShutdownRefusal();

// The database's message for `status`, whole (the buffer grows until it fits).
std::string formatStatus(Firebird::IStatus *status);

// A DbError carrying the message, the first GDS code and the SQLSTATE of `e`.
DbError toDbError(const Firebird::FbException &e, const QString &context = QString());

// Connection-lost codes: the attachment is gone, or the server did not take the
// connection (kind Connection); worth trying again once the server is back.
bool isConnectionLostCode(long code);

// The kind of error a status vector says.
ErrorKind kindOf(const ISC_STATUS *errors);

// Whether a status vector carries GDS code `code`, wherever it stands.
bool hasCode(const ISC_STATUS *errors, long code);

}  // namespace plat::fb
