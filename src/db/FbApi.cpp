#include "db/FbApi.h"

#include <ibase.h>

#include <vector>

namespace plat::fb {

namespace {

// Refuses only the shutdown a signal starts; every other reason goes on.
int refuseSignalShutdown(const int reason, const int, void *) { return reason == fb_shutrsn_signal ? 1 : 0; }

}  // namespace

void registerSignalShutdownRefusal() {
  ISC_STATUS_ARRAY status{};
  fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
  if (status[0] == 1 && status[1] != 0) {
    throw DbError("o cliente do Firebird não aceitou o tratador de encerramento", status[1], {}, kindOf(status));
  }
}

Firebird::IMaster *master() {
  static Firebird::IMaster *m = Firebird::fb_get_master_interface();
  return m;
}

Firebird::IProvider *provider() {
  static Firebird::IProvider *p = master()->getDispatcher();
  return p;
}

Firebird::IUtil *util() {
  static Firebird::IUtil *u = master()->getUtilInterface();
  return u;
}

std::string formatStatus(Firebird::IStatus *status) {
  std::vector<char> buf(1024);
  for (;;) {
    const unsigned len = util()->formatStatus(buf.data(), static_cast<unsigned>(buf.size()), status);
    if (len < buf.size() - 1 || buf.size() >= 65536) {
      return std::string(buf.data(), std::min<std::size_t>(len, buf.size() - 1));
    }
    buf.resize(buf.size() * 4);
  }
}

int clientMajor() { return static_cast<int>(util()->getClientVersion() >> 8); }

DbError toDbError(const Firebird::FbException &e, const QString &context) {
  Firebird::IStatus *st = e.getStatus();
  std::string message = formatStatus(st);
  // The formatted text puts each status line on a line of its own; keep them in one line.
  for (auto &ch : message) {
    if (ch == '\n') ch = ' ';
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  const ISC_STATUS *errors = st->getErrors();
  long code = 0;
  if (errors && errors[0] == isc_arg_gds) code = static_cast<long>(errors[1]);
  char sqlState[FB_SQLSTATE_SIZE] = {0};
  if (errors) fb_sqlstate(sqlState, errors);
  if (!context.isEmpty()) message = context.toStdString() + ": " + message;
  // A Firebird 3 client meets a type of Firebird 4 that the connection could not ask
  // for in an older form without losing exactness (DECFLOAT; see Session.h).
  if (hasCode(errors, isc_dsql_datatype_err) && clientMajor() < 4) {
    message += " (o cliente Firebird " + std::to_string(clientMajor()) +
               " desta máquina não lê um tipo que o servidor manda, como DECFLOAT do Firebird 4; o cliente Firebird 4 "
               "ou mais novo o lê exato)";
  }
  return DbError(message, code, sqlState, kindOf(errors));
}

ErrorKind kindOf(const ISC_STATUS *errors) {
  // The deciding code is not always the first: a lock wait that ran out reads
  // "deadlock / update conflicts ... / lock time-out on wait transaction".
  ErrorKind kind = ErrorKind::Refused;
  for (const ISC_STATUS *s = errors; s && *s != isc_arg_end;) {
    const ISC_STATUS arg = s[0];
    if (arg == isc_arg_gds) {
      const long code = static_cast<long>(s[1]);
      // A row held by another transaction past the lock timeout reads, on Firebird 3,
      // as "deadlock / update conflicts with concurrent update / concurrent transaction".
      if (code == isc_lock_timeout || code == isc_lock_conflict || code == isc_update_conflict ||
          code == isc_deadlock) {
        return ErrorKind::LockTimeout;
      }
      if (code == isc_cancelled) return ErrorKind::Cancelled;
      if (isConnectionLostCode(code)) kind = ErrorKind::Connection;
    }
    s += arg == isc_arg_cstring ? 3 : 2;
  }
  return kind;
}

bool hasCode(const ISC_STATUS *errors, long code) {
  for (const ISC_STATUS *s = errors; s && *s != isc_arg_end;) {
    if (s[0] == isc_arg_gds && static_cast<long>(s[1]) == code) return true;
    s += s[0] == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

bool isConnectionLostCode(long code) {
  switch (code) {
    case isc_network_error:
    case isc_connect_reject:  // a listener that closes at once: a server going down or coming up
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown: return true;
    default: return false;
  }
}

}  // namespace plat::fb

namespace plat {

bool DbError::connectionLost() const { return fb::isConnectionLostCode(code_); }

bool DbError::duplicateKey() const { return code_ == isc_unique_key_violation || code_ == isc_no_dup; }

}  // namespace plat
