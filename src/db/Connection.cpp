#include "db/Connection.h"

#include <chrono>
#include <mutex>

#include "db/FbApi.h"
#include "db/FbStatement.h"
#include "db/Transaction.h"
#include "base/Win1252.h"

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

int Row::index(const QString &name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  throw DbError(QStringLiteral("coluna %1 ausente do resultado").arg(name).toStdString(), 0, {}, ErrorKind::Internal);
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

int Connection::lockTimeout() const { return params_.value(QStringLiteral("LockTimeout")).toInt(); }

void Connection::setAttachment(IAttachment *att) {
  std::lock_guard lock(cancelMutex_);
  attachment_ = att;
}

ITransaction *Connection::currentTransaction() const { return inTransaction() ? transaction_->handle() : nullptr; }

IAttachment *Connection::attach(bool create) {
  const std::string target = toWin1252(attachTarget(params_));
  const int connectTimeout = params_.value(QStringLiteral("ConnectTimeout")).toInt();
  fb::Status st;
  IXpbBuilder *dpb = nullptr;
  auto started = std::chrono::steady_clock::time_point{};
  try {
    dpb = fb::util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st.get(), isc_dpb_user_name, toWin1252(params_.value(QStringLiteral("User_Name"))).c_str());
    dpb->insertString(st.get(), isc_dpb_password, toWin1252(params_.value(QStringLiteral("Password"))).c_str());
    QString charset = params_.value(QStringLiteral("CharacterSet"));
    if (charset.isEmpty()) charset = QStringLiteral("WIN1252");
    dpb->insertString(st.get(), isc_dpb_lc_ctype, charset.toLatin1().constData());
    dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
    if (connectTimeout > 0) dpb->insertInt(st.get(), isc_dpb_connect_timeout, connectTimeout);
    IAttachment *att = nullptr;
    std::lock_guard gate(loginGate);
    started = std::chrono::steady_clock::now();
    if (create) {
      dpb->insertString(st.get(), isc_dpb_set_db_charset, "WIN1252");
      dpb->insertInt(st.get(), isc_dpb_page_size, 8192);
      att = fb::provider()->createDatabase(st.get(), target.c_str(), dpb->getBufferLength(st.get()),
                                           dpb->getBuffer(st.get()));
    } else {
      att = fb::provider()->attachDatabase(st.get(), target.c_str(), dpb->getBufferLength(st.get()),
                                           dpb->getBuffer(st.get()));
    }
    dpb->dispose();
    return att;
  } catch (const FbException &e) {
    if (dpb) dpb->dispose();
    const DbError err = fb::toDbError(e, QStringLiteral("ao conectar em %1").arg(attachTarget(params_)));
    // A server that accepts the connection and never answers shows only as a refused
    // or broken exchange once the bound runs out: the time taken tells it apart.
    const bool silent = connectTimeout > 0 && started != std::chrono::steady_clock::time_point{} &&
                        std::chrono::steady_clock::now() - started >=
                            std::chrono::seconds(connectTimeout) - std::chrono::milliseconds(250);
    if (silent) {
      throw DbError(QStringLiteral("o servidor não respondeu em %1 s ao conectar em %2 (URE_DB_CONNECT_TIMEOUT)")
                        .arg(connectTimeout)
                        .arg(attachTarget(params_))
                        .toStdString(),
                    err.code(), err.sqlState(), ErrorKind::Connection);
    }
    // Whatever keeps a login from succeeding is a connection failure to the caller.
    throw DbError(err.what(), err.code(), err.sqlState(), ErrorKind::Connection);
  }
}

void Connection::open() {
  if (attachment_) return;
  if (beforeConnect_) beforeConnect_(*this);
  setAttachment(attach(false));
}

void Connection::close() {
  transaction_.reset();  // rolls back
  if (attachment_) {
    IAttachment *att = attachment_;
    setAttachment(nullptr);
    detach(att);
  }
}

Connection::Busy::Busy(Connection &c) : c_(c) {
  std::lock_guard lock(c_.cancelMutex_);
  c_.busy_ = true;
  c_.busySince_ = std::chrono::steady_clock::now();
}

Connection::Busy::~Busy() {
  std::lock_guard lock(c_.cancelMutex_);
  c_.busy_ = false;
}

bool Connection::cancel(std::chrono::milliseconds after) {
  std::lock_guard lock(cancelMutex_);
  if (!attachment_ || !busy_ || std::chrono::steady_clock::now() - busySince_ < after) return false;
  fb::Status st;
  try {
    attachment_->cancelOperation(st.get(), fb_cancel_raise);
  } catch (const FbException &) {
    return false;  // nothing was running: there is nothing to stop
  }
  return true;
}

bool Connection::inTransaction() const { return transaction_ && transaction_->active(); }

void Connection::startTransaction(TransactionMode mode) {
  if (inTransaction()) throw DbError("já há uma transação aberta nesta conexão", 0, {}, ErrorKind::Internal);
  open();
  try {
    transaction_ = std::make_unique<Transaction>(attachment_, lockTimeout(), mode);
  } catch (const DbError &e) {
    throw failed(e);
  }
}

void Connection::commit() {
  if (!inTransaction()) throw DbError("não há transação aberta para confirmar", 0, {}, ErrorKind::Internal);
  try {
    transaction_->commit();
  } catch (const DbError &e) {
    throw failed(e);
  }
  transaction_.reset();
}

DbError Connection::failed(const DbError &e) {
  if (e.kind() != ErrorKind::Connection) return e;
  std::lock_guard lock(cancelMutex_);
  if (attachment_) {
    fb::Status st;
    try {
      attachment_->cancelOperation(st.get(), fb_cancel_abort);
    } catch (const FbException &) {
      // already cut
    }
  }
  return e;
}

void Connection::rollback() {
  if (!transaction_) return;
  std::unique_ptr<Transaction> t = std::move(transaction_);
  t->rollback();
}

template <class Work>
auto Connection::run(Work &&work) {
  open();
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
    fb::forEachRow(attachment_, tra, sql, params, handler);
    return 0;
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

void keepAttachmentsOnSignals() { fb::registerSignalShutdownRefusal(); }

}  // namespace plat
