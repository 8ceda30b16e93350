#include "db/Connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "db/FbApi.h"
#include "db/FbStatement.h"
#include "db/Session.h"
#include "db/Sockets.h"
#include "db/Transaction.h"

namespace plat {

using namespace Firebird;

namespace {

// Logins are made one at a time in the process. A Firebird 3 server that receives
// overlapping logins puts some of them to sleep for a whole second (measured on the
// local server: 18 of 64 logins made 8 at a time took over a second, none made one at a
// time), which costs far more than the ~10 ms of a login made in turn. A login holds
// the gate at most its connect timeout.
std::mutex loginGate;

void detach(IAttachment *att) {
  fb::Status st;
  try {
    att->detach(st.get());
  } catch (const FbException &) {
    att->release();
  }
}

}  // namespace

SilenceListener::SilenceListener(std::function<void(const QString &)> onSilent) : onSilent_(std::move(onSilent)) {
  Watchdog::instance().listen(&onSilent_);
}

SilenceListener::~SilenceListener() { Watchdog::instance().forget(&onSilent_); }

QString serverOf(const ConnectionParams &p) {
  QString server = p.value(QStringLiteral("Server"));
  if (server.isEmpty()) server = QStringLiteral("localhost");
  const QString port = p.value(QStringLiteral("Port"));
  return port.isEmpty() ? server : server + QLatin1Char('/') + port;
}

QString attachTarget(const ConnectionParams &p) {
  QString server = p.value(QStringLiteral("Server"));
  if (server.isEmpty()) server = QStringLiteral("localhost");
  const QString port = p.value(QStringLiteral("Port"));
  return server + (port.isEmpty() ? QString() : QStringLiteral("/") + port) + QLatin1Char(':') +
         p.value(QStringLiteral("DataBase"));
}

Connection::Connection() = default;
Connection::Connection(ConnectionParams params) : params_(std::move(params)) {}

Connection::~Connection() { close(); }

int Connection::lockTimeout() const { return static_cast<int>(params_.bounds().lock.count()); }

void Connection::setAttachment(IAttachment *att) {
  std::lock_guard lock(cancelMutex_);
  attachment_ = att;
  if (att) {  // a new attachment: nothing of it was cut
    cutForSilence_ = false;
    silenceMessage_.clear();
  }
}

ITransaction *Connection::currentTransaction() const { return inTransaction() ? transaction_->handle() : nullptr; }

// A login to a server held silent is refused, the reason said.
static void refuseIfSilent(const QString &server) {
  if (const QString silence = Watchdog::instance().silence(server); !silence.isEmpty()) {
    throw DbError(QStringLiteral("%1 antes; nenhuma nova tentativa neste processo").arg(silence).toStdString(), 0, {},
                  ErrorKind::Connection);
  }
}

namespace {

// The login's parameter block. With isc_dpb_utf8_filename every text of the block is
// read as UTF-8, the file name, the user and the password too. The caller disposes of
// it.
IXpbBuilder *loginBlock(fb::Status &st, const ConnectionParams &p) {
  IXpbBuilder *dpb = fb::util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
  try {
    dpb->insertString(st.get(), isc_dpb_user_name, p.value(QStringLiteral("User_Name")).toUtf8().constData());
    dpb->insertString(st.get(), isc_dpb_password, p.value(QStringLiteral("Password")).toUtf8().constData());
    QString charset = p.value(QStringLiteral("CharacterSet"));
    if (charset.isEmpty()) charset = QStringLiteral("WIN1252");
    dpb->insertString(st.get(), isc_dpb_lc_ctype, charset.toLatin1().constData());
    dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
    dpb->insertTag(st.get(), isc_dpb_utf8_filename);
    const int connectTimeout = static_cast<int>(p.bounds().connect.count());
    if (connectTimeout > 0) dpb->insertInt(st.get(), isc_dpb_connect_timeout, connectTimeout);
    if (p.noGarbageCollect()) dpb->insertTag(st.get(), isc_dpb_no_garbage_collect);
  } catch (...) {
    dpb->dispose();
    throw;
  }
  return dpb;
}

// What a failed login says. `took`: since the login got its turn (zero when it never
// did); `cutByWatchdog`: the watchdog shut its socket at the connect timeout.
DbError loginFailed(const FbException &e, const ConnectionParams &p, std::chrono::steady_clock::duration took,
                    bool cutByWatchdog) {
  const DbError err = fb::toDbError(e, QStringLiteral("ao conectar em %1").arg(attachTarget(p)));
  // Held silent during this login (by another call's bound or a stop): said as such.
  if (const QString silence = Watchdog::instance().silence(serverOf(p)); !silence.isEmpty()) {
    return DbError(silence.toStdString(), err.code(), err.sqlState(), ErrorKind::Connection);
  }
  // The server's name could not be looked up. The lookup is the system's, before any
  // socket to the server exists, and the connect timeout does not bound it: a name
  // service that does not answer holds the login for its own timeout, then reads as
  // "not found". The server itself was never asked, so it is not said to be silent.
  if (fb::hasCode(e.getStatus()->getErrors(), isc_net_lookup_err)) {
    QString message = QString::fromUtf8(err.what());
    if (took >= std::chrono::seconds(1)) {
      message += QStringLiteral(
                     "; a consulta do nome do servidor levou %1 s: o serviço de nomes desta máquina "
                     "demorou a responder ou não respondeu")
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(took).count());
    }
    return DbError(message.toStdString(), err.code(), err.sqlState(), ErrorKind::Connection);
  }
  // A server that accepts the connection and never answers shows only as a refused
  // or broken exchange once the bound runs out: the time taken tells it apart.
  const std::chrono::seconds connectTimeout = p.bounds().connect;
  const bool silent = connectTimeout.count() > 0 && took >= connectTimeout - std::chrono::milliseconds(250);
  if (silent || cutByWatchdog) {
    const QString message =
        QStringLiteral("o servidor não respondeu em %1 s ao conectar em %2 (URE_DB_CONNECT_TIMEOUT)")
            .arg(connectTimeout.count())
            .arg(attachTarget(p));
    // A server that stalled in the middle of a login is held silent as one that stalls
    // during a statement: the other logins to it are refused instead of each waiting.
    if (cutByWatchdog) Watchdog::instance().holdSilent(serverOf(p), message);
    return DbError(message.toStdString(), err.code(), err.sqlState(), ErrorKind::Connection);
  }
  // Whatever keeps a login from succeeding is a connection failure to the caller.
  return DbError(err.what(), err.code(), err.sqlState(), ErrorKind::Connection);
}

}  // namespace

IAttachment *Connection::attach(bool create) {
  const QString server = serverOf(params_);
  refuseIfSilent(server);
  // The file name travels as UTF-8, said so (isc_dpb_utf8_filename): a server's paths
  // are UTF-8 (accented folder names are common where this system runs), whatever the
  // client's own locale.
  const QByteArray target = attachTarget(params_).toUtf8();
  const std::chrono::seconds connectTimeout = params_.bounds().connect;
  fb::Status st;
  IXpbBuilder *dpb = nullptr;
  auto started = std::chrono::steady_clock::time_point{};
  bool cutByWatchdog = false;
  // The connect timeout bounds the TCP connect and the server's first answer in the
  // client library; a server that answers and then stalls in the middle of the login is
  // cut by the watchdog at the same bound. The watch ends before the gate opens.
  struct LoginWatch {
    bool &cut;
    bool active = false;
    ~LoginWatch() {
      if (active) cut = Watchdog::instance().loginEnds();
    }
  };
  const QString portText = params_.value(QStringLiteral("Port"));
  const int port = portText.isEmpty() ? 3050 : portText.toInt();  // 0, a service name: any peer
  try {
    dpb = loginBlock(st, params_);
    IAttachment *att = nullptr;
    std::lock_guard gate(loginGate);
    refuseIfSilent(server);  // held silent while this login waited for its turn
    LoginWatch watch{cutByWatchdog};
    started = std::chrono::steady_clock::now();
    // Watched even without a bound: a server held silent meanwhile ends it at once.
    Watchdog::instance().loginStarts(
        server, connectTimeout.count() > 0 ? started + connectTimeout : std::chrono::steady_clock::time_point::max(),
        sockets::links(), port);
    watch.active = true;
    if (create) {
      dpb->insertString(st.get(), isc_dpb_set_db_charset, "WIN1252");
      dpb->insertInt(st.get(), isc_dpb_page_size, 8192);
      att = fb::provider()->createDatabase(st.get(), target.constData(), dpb->getBufferLength(st.get()),
                                           dpb->getBuffer(st.get()));
    } else {
      att = fb::provider()->attachDatabase(st.get(), target.constData(), dpb->getBufferLength(st.get()),
                                           dpb->getBuffer(st.get()));
    }
    dpb->dispose();
    dpb = nullptr;
    try {
      serverVersion_ = fb::startSession(st, att);
    } catch (...) {
      detach(att);
      throw;
    }
    return att;
  } catch (const FbException &e) {
    if (dpb) dpb->dispose();
    const auto took = started == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::duration{}
                                                                         : std::chrono::steady_clock::now() - started;
    throw loginFailed(e, params_, took, cutByWatchdog);
  }
}

void Connection::open() {
  if (attachment_) return;
  if (beforeConnect_) beforeConnect_(*this);
  setAttachment(attach(false));
  const std::chrono::seconds read = params_.bounds().read;
  silenceBound_ = read;
  Watchdog::instance().watch(this);  // without a bound too: cut when its server is held silent
}

void Connection::close() {
  if (attachment_) {
    Busy busy(*this, false);  // the rollback and the detach wait for the server too
    transaction_.reset();     // rolls back
    attachment_->addRef();    // alive for the watchdog until it is unwatched
    detach(attachment_);
  } else {
    transaction_.reset();
  }
  Watchdog::instance().unwatch(this);
  IAttachment *att = attachment_;
  setAttachment(nullptr);
  if (att) att->release();
}

Connection::Busy::Busy(Connection &c, bool cancellable) : c_(c) {
  // A statement (cancellable) waits for a locked row unless its transaction never does.
  const bool esperaLinhas = cancellable && (!c_.inTransaction() || c_.transactionMode_ == TransactionMode::ReadWrite ||
                                            c_.transactionMode_ == TransactionMode::Snapshot);
  std::lock_guard lock(c_.cancelMutex_);
  wasBusy_ = c_.busy_;
  wasCancellable_ = c_.cancellable_;
  wasWaitingForLocks_ = c_.mayWaitForLocks_;
  c_.busy_ = true;
  c_.cancellable_ = cancellable;
  c_.mayWaitForLocks_ = esperaLinhas;
  c_.busySince_ = c_.heard_ = std::chrono::steady_clock::now();
}

Connection::Busy::~Busy() {
  std::lock_guard lock(c_.cancelMutex_);
  c_.busy_ = wasBusy_;
  c_.cancellable_ = wasCancellable_;
  c_.mayWaitForLocks_ = wasWaitingForLocks_;
  c_.heard_ = std::chrono::steady_clock::now();
}

void Connection::Busy::heard() {
  std::lock_guard lock(c_.cancelMutex_);
  c_.heard_ = std::chrono::steady_clock::now();
}

void Connection::cut() {
  if (!attachment_) return;
  fb::Status st;
  try {
    attachment_->cancelOperation(st.get(), fb_cancel_abort);
  } catch (const FbException &) {
    // already cut
  }
}

void Connection::cutForSilence(const QString &message) {
  std::lock_guard lock(cancelMutex_);
  if (!cutForSilence_) {
    cutForSilence_ = true;
    silenceMessage_ = message;
  }
  cut();
}

bool Connection::pastBoundLocked(std::chrono::steady_clock::time_point now) const {
  return silenceBound_.count() > 0 && attachment_ && busy_ && !cutForSilence_ && now - heard_ >= boundNowLocked();
}

QString Connection::watchedServer() const { return serverOf(params_); }

std::function<void()> Connection::askServer() const { return plat::askServer(params_); }

std::function<void()> askServer(ConnectionParams params) {
  return [params = std::move(params)] {
    Connection probe(params);
    probe.query(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
  };
}

std::chrono::seconds Connection::boundNowLocked() const {
  return silenceBound_ + (mayWaitForLocks_ ? params_.bounds().lock : std::chrono::seconds(0));
}

bool Connection::pastBound(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cancelMutex_);
  return pastBoundLocked(now);
}

QString Connection::cutIfSilent(std::chrono::steady_clock::time_point now, bool serverAnswers) {
  std::lock_guard lock(cancelMutex_);
  if (!pastBoundLocked(now)) return {};  // it answered meanwhile
  cutForSilence_ = true;
  const std::chrono::seconds bound = boundNowLocked();
  const QString setting = bound > silenceBound_ ? QStringLiteral("URE_READ_TIMEOUT mais URE_LOCK_TIMEOUT")
                                                : QStringLiteral("URE_READ_TIMEOUT");
  silenceMessage_ =
      serverAnswers
          ? QStringLiteral(
                "uma instrução ficou %1 s sem resposta (%2) do servidor %3, que responde a outras conexões; a conexão "
                "dela foi cortada")
                .arg(bound.count())
                .arg(setting, serverOf(params_))
          : QStringLiteral("o servidor %1 não respondeu por %2 s durante uma instrução (%3); a conexão foi cortada")
                .arg(serverOf(params_))
                .arg(bound.count())
                .arg(setting);
  cut();
  return silenceMessage_;
}

bool Connection::abort(std::chrono::steady_clock::time_point since, std::chrono::milliseconds after,
                       bool serverAnswers) {
  QString message;
  {
    std::lock_guard lock(cancelMutex_);
    if (!attachment_ || !busy_ || cutForSilence_ ||
        std::chrono::steady_clock::now() - std::max(busySince_, since) < after) {
      return false;
    }
    cutForSilence_ = true;
    silenceMessage_ = serverAnswers
                          ? QStringLiteral(
                                "a instrução não parou com o pedido de parada (o servidor %1 responde a outras "
                                "conexões); a conexão dela foi cortada")
                                .arg(serverOf(params_))
                          : QStringLiteral("o servidor %1 não respondeu ao pedido de parada; a conexão foi cortada")
                                .arg(serverOf(params_));
    message = silenceMessage_;
    cut();
  }
  if (!serverAnswers) Watchdog::instance().holdSilent(serverOf(params_), message);
  return true;
}

bool Connection::cancel(std::chrono::milliseconds after) {
  std::lock_guard lock(cancelMutex_);
  if (!attachment_ || !busy_ || !cancellable_ || cutForSilence_ ||
      std::chrono::steady_clock::now() - busySince_ < after) {
    return false;
  }
  fb::Status st;
  try {
    attachment_->cancelOperation(st.get(), fb_cancel_raise);
  } catch (const FbException &) {
    return false;  // nothing was running: there is nothing to stop
  }
  return true;
}

bool Connection::inTransaction() const { return transaction_ && transaction_->active(); }

void Connection::startTransaction(TransactionMode mode, int lockTimeoutSeconds) {
  if (inTransaction()) throw DbError("já há uma transação aberta nesta conexão", 0, {}, ErrorKind::Internal);
  open();
  try {
    Busy busy(*this, false);
    const int bound = lockTimeout() > 0 && lockTimeoutSeconds > 0 ? std::min(lockTimeoutSeconds, lockTimeout())
                                                                  : std::max(lockTimeoutSeconds, lockTimeout());
    transaction_ = std::make_unique<Transaction>(attachment_, bound, mode);
    transactionMode_ = mode;
  } catch (const DbError &e) {
    throw failed(e);
  }
}

void Connection::commit() {
  if (!inTransaction()) throw DbError("não há transação aberta para confirmar", 0, {}, ErrorKind::Internal);
  try {
    Busy busy(*this, false);
    transaction_->commit();
  } catch (const DbError &e) {
    throw failed(e);
  }
  transaction_.reset();
}

std::int64_t Connection::transactionNumber() {
  if (!inTransaction()) throw DbError("não há transação aberta", 0, {}, ErrorKind::Internal);
  const unsigned char items[] = {isc_info_tra_id, isc_info_end};
  unsigned char buffer[32] = {};
  fb::Status st;
  try {
    Busy busy(*this, false);
    transaction_->handle()->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer);
  } catch (const FbException &e) {
    throw failed(fb::toDbError(e));
  }
  if (buffer[0] != isc_info_tra_id)
    throw DbError("o servidor não deu o número da transação", 0, {}, ErrorKind::Internal);
  const short length = static_cast<short>(isc_portable_integer(buffer + 1, 2));
  return isc_portable_integer(buffer + 3, length);
}

DbError Connection::failed(const DbError &e) {
  std::lock_guard lock(cancelMutex_);
  if (cutForSilence_) {
    return DbError(silenceMessage_.toStdString(), e.code(), e.sqlState(), ErrorKind::Connection).markCutForSilence();
  }
  if (e.kind() != ErrorKind::Connection) return e;
  cut();
  return e;
}

void Connection::rollback() {
  if (!transaction_) return;
  Busy busy(*this, false);
  std::unique_ptr<Transaction> t = std::move(transaction_);
  t->rollback();
}

template <class Work>
auto Connection::run(Work &&work) {
  open();
  Busy guard(*this, false);  // the automatic transaction's start, commit and rollback
  if (inTransaction()) {
    try {
      return work(transaction_->handle());
    } catch (const DbError &e) {
      throw failed(e);
    }
  }
  for (int attempt = 0;; ++attempt) {
    try {
      Transaction auto_(attachment_, lockTimeout());
      try {
        auto result = work(auto_.handle());
        auto_.commit();
        return result;
      } catch (const DbError &e) {
        throw failed(e);  // before auto_ rolls back
      }
    } catch (const DbError &e) {
      if (!autoReconnect_ || attempt > 0 || e.kind() != ErrorKind::Connection) throw failed(e);
      // The attachment is gone: drop it and attach again.
      IAttachment *old = attachment_;
      setAttachment(nullptr);
      old->release();
      setAttachment(attach(false));
    }
  }
}

std::uint64_t Connection::execSQL(const QString &sql, const SqlParamValues &params) {
  return run([&](ITransaction *tra) {
    Busy busy(*this);
    return fb::execute(attachment_, tra, sql, params);
  });
}

Dataset Connection::query(const QString &sql, const SqlParamValues &params) {
  return run([&](ITransaction *tra) {
    Busy busy(*this);
    return fb::fetchAll(attachment_, tra, sql, params);
  });
}

void Connection::forEach(const QString &sql, const SqlParamValues &params,
                         const std::function<void(const Row &)> &handler) {
  run([&](ITransaction *tra) {
    Busy busy(*this);
    fb::forEachRow(attachment_, tra, sql, params, [&](const Row &row) {
      busy.heard();
      handler(row);
    });
    return 0;
  });
}

QString Connection::plan(const QString &sql, const SqlParamValues &params) {
  return run([&](ITransaction *tra) {
    Busy busy(*this);
    return fb::plan(attachment_, tra, sql, params);
  });
}

void Connection::createDatabase(const ConnectionParams &params) {
  Connection c(params);
  c.setAttachment(c.attach(true));
}

void Connection::dropDatabase() {
  open();
  transaction_.reset();
  fb::Status st;
  try {
    attachment_->dropDatabase(st.get());
    setAttachment(nullptr);
  } catch (const FbException &e) {
    throw fb::toDbError(e, QStringLiteral("ao excluir o banco"));
  }
}

TransactionScope::~TransactionScope() {
  try {
    conn_.rollback();
  } catch (const std::exception &) {
    // The attachment is gone or the rollback failed: the server drops the transaction.
  }
}

Savepoint::Savepoint(Connection &conn, const QString &name) : conn_(conn), name_(name) {
  conn_.execSQL(QStringLiteral("SAVEPOINT ") + name_);
}

void Savepoint::undo() {
  kept_ = true;
  try {
    conn_.execSQL(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name_);
  } catch (...) {
    try {
      conn_.rollback();
    } catch (const std::exception &) {
      // The attachment is gone with its transaction.
    }
    throw;
  }
}

Savepoint::~Savepoint() {
  if (kept_ || !conn_.inTransaction()) return;
  try {
    undo();
  } catch (const std::exception &) {
    // The transaction was rolled back whole.
  }
}

void keepAttachmentsOnSignals() { fb::registerSignalShutdownRefusal(); }

int clientMajorVersion() { return fb::clientMajor(); }

}  // namespace plat
