/*
 * Owns one Firebird attachment and at most one explicit transaction, and runs SQL through them.
 * Statements and queries both pass through run(), which attaches on first use and either joins the
 * open transaction or wraps the work in one of its own. Driver exceptions from attaching and
 * dropping become DbError.
 */
#include "platform/Connection.h"

#include <mutex>

#include "platform/FbApi.h"
#include "platform/FbStatement.h"
#include "platform/Transaction.h"
#include "platform/Win1252.h"

namespace plat {

using namespace Firebird;

namespace {

// Logins are made one at a time in the process. A Firebird 3 server that receives
// overlapping logins puts some of them to sleep for a whole second (measured on the
// local server: 18 of 64 logins made 8 at a time took over a second, none made one at a
// time), which costs far more than the ~10 ms of a login made in turn.
std::mutex loginGate;

// A successful detach also releases the interface, so release() is needed only when detaching
// fails, as on a dead link.
void detach(IAttachment *att) {
  fb::Status st;
  try {
    att->detach(st.get());
  } catch (const FbException &) {
    att->release();
  }
}

}  // namespace

// Server "srv", port "3051" and database "/d/x.fdb" give "srv/3051:/d/x.fdb"; with no server or
// port it is "localhost:/d/x.fdb".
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

IAttachment *Connection::attach(bool create) {
  const std::string target = toWin1252(attachTarget(params_));
  fb::Status st;
  // Declared outside the try so that the failure path can dispose of it too.
  IXpbBuilder *dpb = nullptr;
  try {
    dpb = fb::util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(st.get(), isc_dpb_user_name, toWin1252(params_.value(QStringLiteral("User_Name"))).c_str());
    dpb->insertString(st.get(), isc_dpb_password, toWin1252(params_.value(QStringLiteral("Password"))).c_str());
    QString charset = params_.value(QStringLiteral("CharacterSet"));
    if (charset.isEmpty()) charset = QStringLiteral("WIN1252");
    dpb->insertString(st.get(), isc_dpb_lc_ctype, charset.toLatin1().constData());
    dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
    IAttachment *att = nullptr;
    // Taken after the parameter block is mostly built, and held through the login until the try
    // block is left, by return or by exception.
    std::lock_guard gate(loginGate);
    if (create) {
      dpb->insertString(st.get(), isc_dpb_set_db_charset, "WIN1252");
      dpb->insertInt(st.get(), isc_dpb_page_size, 8192);
      att = fb::provider()->createDatabase(st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    } else {
      att = fb::provider()->attachDatabase(st.get(), target.c_str(), dpb->getBufferLength(st.get()), dpb->getBuffer(st.get()));
    }
    dpb->dispose();
    return att;
  } catch (const FbException &e) {
    if (dpb) dpb->dispose();
    throw fb::toDbError(e, QStringLiteral("ao conectar em %1").arg(attachTarget(params_)));
  }
}

void Connection::open() {
  if (attachment_) return;
  if (beforeConnect_) beforeConnect_(*this);
  attachment_ = attach(false);
}

void Connection::close() {
  // The transaction has to end before the attachment it runs on goes away.
  transaction_.reset();  // rolls back
  if (attachment_) {
    detach(attachment_);
    attachment_ = nullptr;
  }
}

bool Connection::inTransaction() const { return transaction_ && transaction_->active(); }

void Connection::startTransaction() {
  if (inTransaction()) throw DbError("já há uma transação aberta nesta conexão");
  open();
  transaction_ = std::make_unique<Transaction>(attachment_);
}

void Connection::commit() {
  if (!inTransaction()) throw DbError("não há transação aberta para confirmar");
  // If this throws, transaction_ stays set and the caller can still roll back.
  transaction_->commit();
  transaction_.reset();
}

void Connection::rollback() {
  if (!transaction_) return;
  // Moved out first, so the connection no longer holds the transaction even when the rollback
  // throws.
  std::unique_ptr<Transaction> t = std::move(transaction_);
  t->rollback();
}

// Calls work with a transaction handle. Outside an explicit transaction it commits after the work,
// and a lost connection, with autoReconnect_ on, is attached again and the whole work repeated
// once; a second failure reaches the caller.
template <class Work>
auto Connection::run(Work &&work) {
  open();
  // No retry here: a new attachment would not have the caller's earlier uncommitted changes.
  if (inTransaction()) return work(transaction_->handle());
  for (int attempt = 0;; ++attempt) {
    try {
      Transaction auto_(attachment_);
      auto result = work(auto_.handle());
      auto_.commit();
      return result;
    } catch (const DbError &e) {
      if (!autoReconnect_ || attempt > 0 || !e.connectionLost()) throw;
      // The attachment is gone: drop it and attach again.
      IAttachment *old = attachment_;
      // Cleared before the new login, so if that throws, close() finds nothing to detach and a
      // later open() starts afresh.
      attachment_ = nullptr;
      old->release();
      attachment_ = attach(false);
    }
  }
}

void Connection::execSQL(const QString &sql, const SqlParamValues &params) {
  run([&](ITransaction *tra) {
    fb::execute(attachment_, tra, sql, params);
    // run() keeps the result in a variable, so the work must return something.
    return 0;
  });
}

Dataset Connection::query(const QString &sql, const SqlParamValues &params) {
  return run([&](ITransaction *tra) { return fb::fetchAll(attachment_, tra, sql, params); });
}

void Connection::createDatabase(const ConnectionParams &params) {
  Connection c(params);
  // Calls attach() directly because open() would look for an existing database; the temporary
  // connection detaches when it goes out of scope.
  c.attachment_ = c.attach(true);
}

void Connection::dropDatabase() {
  open();
  transaction_.reset();
  fb::Status st;
  try {
    attachment_->dropDatabase(st.get());
    // A successful drop releases the attachment as well, so the pointer is only cleared; after a
    // failure it stays usable by close().
    attachment_ = nullptr;
  } catch (const FbException &e) {
    throw fb::toDbError(e, QStringLiteral("ao excluir o banco"));
  }
}

}  // namespace plat
