#pragma once
// A database connection: a parameter set, an attachment opened from it, an optional
// explicit transaction, and statements run as text with named parameters bound.
//
// Parameters read at open(): Server, Port, DataBase, User_Name, Password, CharacterSet
// (names without regard to case; others in the set, such as Protocol and DriverID, are
// carried for whoever copies the set and not read here), and the set's bounds
// (ConnectionBounds, whole seconds, 0: no bound): `connect`, how long a login may take
// (the whole of it: a server that stalls in the middle of one has the login's socket
// shut down by the watchdog at that bound, and is then held silent as below), and
// `lock`, how long a statement of a transaction waits for a row another transaction
// holds. The dialect is always 3. With noGarbageCollect() the attachment leaves the old record
// versions it meets to the other attachments and the server's own collector, as a
// backup's does (isc_dpb_no_garbage_collect), so a reader of a whole unit does not clean
// pages under the counters' updates; it changes nothing that any transaction sees. The
// before-connect hook runs at the start of every open() and may fill the set.
//
// The bound `read` (0: none) says how long the server may stay silent during one call:
// a statement's execution, each fetch of its rows, a commit, a rollback. A statement
// that may wait for a locked row is given `lock` more: one outside an explicit
// transaction, or in a read-write one that waits (ReadWrite, Snapshot). A statement of a
// NO WAIT or read-only transaction, a commit and a rollback wait for no lock, and get the
// read bound alone. A
// process-wide watchdog cuts the client side of an attachment whose server stays
// silent past that: the call fails at once with a Connection DbError that says so. The
// watchdog first asks the server, on a fresh connection (ServerProbe), whether it
// answers at all. One that answers within two seconds is busy with that call only: no
// more is cut. One that does not is held silent for the rest of the process: every
// attachment to it is cut (with a bound or without), a login to it under way too, and
// every later login refused, so the work ends instead of waiting for good.
// SilenceListener hears of it.
//
// Named parameters (":NAME") are bound when values are given; a statement given no
// values runs exactly as written.
//
// Statements run in the explicit transaction when one is open, otherwise each in an
// automatic transaction committed at once. With auto-reconnect on, a statement outside
// an explicit transaction that finds the attachment gone (network failure, server
// shutdown, attachment killed) attaches again and runs once more.
//
// Logins (open, reconnect, create) are made one at a time across the process.
//
// Thread rule: a connection belongs to one thread at a time. Never use one from two
// threads at once; copy its parameters instead (params() may be read from any thread
// once open() has returned). cancel() and abort() are the exception: any thread may
// call them. The destructor rolls back an open transaction and detaches, and never
// throws.

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/SqlParams.h"
#include "dataset/Dataset.h"
#include "db/ConnectionParams.h"
#include "db/DbError.h"
#include "db/Row.h"
#include "db/ServerVersion.h"
#include "db/Transaction.h"
#include "db/Watchdog.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace plat {

class PreparedStatement;

class Connection : private Watched {
 public:
  using BeforeConnect = std::function<void(Connection &)>;

  Connection();
  explicit Connection(ConnectionParams params);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  ConnectionParams &params() { return params_; }
  const ConnectionParams &params() const { return params_; }
  void setBeforeConnect(BeforeConnect hook) { beforeConnect_ = std::move(hook); }
  void setAutoReconnect(bool on) { autoReconnect_ = on; }

  // Runs the before-connect hook and attaches. Throws DbError. Does nothing if open.
  void open();
  // Rolls back an open transaction and detaches; never throws.
  void close();
  bool connected() const { return attachment_ != nullptr; }
  // The server's version, read at the last login (unknown before the first). open()
  // refuses a server older than Firebird 3.0 with UnsupportedServer, and on Firebird 4.0
  // or newer asks for Firebird 3's types where that is exact (db/Session.h).
  const ServerVersion &serverVersion() const { return serverVersion_; }

  bool inTransaction() const;
  // Throws DbError when one is already open. `lockTimeout` (seconds, from 1 up to the
  // parameter set's lock bound) bounds this transaction's lock waits more tightly; 0:
  // the parameter set's.
  void startTransaction(TransactionMode mode = TransactionMode::ReadWrite, int lockTimeout = 0);
  void commit();    // throws DbError when none is open or the commit fails
  void rollback();  // no effect when none is open
  // The server's number of the open transaction (what CURRENT_TRANSACTION gives, and
  // the RDB$RECORD_VERSION of the rows it writes). Throws DbError when none is open.
  std::int64_t transactionNumber();

  // Returns the rows an INSERT, UPDATE or DELETE given values changed (0 for a statement
  // given none: it runs as written, without being prepared first).
  std::uint64_t execSQL(const QString &sql, const SqlParamValues &params = {});
  Dataset query(const QString &sql, const SqlParamValues &params = {});
  // Runs a query and hands each row to `handler` as it is fetched, keeping none.
  void forEach(const QString &sql, const SqlParamValues &params, const std::function<void(const Row &)> &handler);
  // The server's plan for a statement ("PLAN …"), prepared and never run.
  QString plan(const QString &sql, const SqlParamValues &params = {});

  // Stops the statement running on this connection, from any thread, once it has run
  // for at least `after`: it fails with a Cancelled DbError. Returns whether a cancel was
  // sent. No effect when the connection is closed or idle: a cancel is sent only while a
  // statement is on the server (one sent to an idle attachment, or racing a reply, can
  // leave the remote client waiting for good).
  bool cancel(std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // Cuts the client side of the attachment, from any thread, when a call has been on the
  // server for at least `after` counted from `since` (a stop request), or from its start
  // when it started later: a statement that a cancel() sent at `since` did not end. The
  // call fails at once. Unless the caller knows `serverAnswers` (a ServerProbe said so:
  // the server is busy in a step it does not interrupt), the server is then held silent
  // as the watchdog would hold it. Returns whether it cut.
  bool abort(std::chrono::steady_clock::time_point since, std::chrono::milliseconds after, bool serverAnswers);

  // Creates the database the parameters name (character set WIN1252, dialect 3) and
  // leaves it detached. Throws DbError.
  static void createDatabase(const ConnectionParams &params);
  // Drops the open database; the connection is closed afterwards.
  void dropDatabase();
  // Seconds a statement waits for a locked row (the parameter set's lock bound); 0 or
  // less: no bound.
  int lockTimeout() const;

 private:
  friend class PreparedStatement;
  Firebird::IAttachment *attach(bool create);
  template <class Work>
  auto run(Work &&work);
  void setAttachment(Firebird::IAttachment *att);
  Firebird::ITransaction *currentTransaction() const;
  // `e`, as a call on this attachment raised it. An error that says the attachment is
  // gone (shut down on the server, or its network lost) first cuts the client side of
  // the attachment: the rollback and detach that follow then fail at once, where the
  // remote client would otherwise wait for good for an answer the server may never send.
  DbError failed(const DbError &e);
  // Whether a call has had no answer for longer than the bound (and is not cut yet).
  bool pastBoundLocked(std::chrono::steady_clock::time_point now) const;  // cancelMutex_ held
  void cut();                                                             // cancelMutex_ held
  // What the watchdog asks of a watched connection (db/Watchdog.h), with its registry
  // locked.
  QString watchedServer() const override;
  bool pastBound(std::chrono::steady_clock::time_point now) override;
  QString cutIfSilent(std::chrono::steady_clock::time_point now, bool serverAnswers) override;
  void cutForSilence(const QString &message) override;
  std::function<void()> askServer() const override;

  ConnectionParams params_;
  BeforeConnect beforeConnect_;
  bool autoReconnect_ = false;
  // Marks a call on the server for its scope: for the watchdog always, for cancel()
  // when `cancellable` (a statement; a commit or a rollback is never cancelled, since
  // one already sent may land). Scopes nest; the inner one's mark holds while it lives.
  class Busy {
   public:
    explicit Busy(Connection &c, bool cancellable = true);
    ~Busy();
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
    // The server answered (a row came): the silence is counted from now.
    void heard();

   private:
    Connection &c_;
    bool wasBusy_, wasCancellable_, wasWaitingForLocks_;
  };

  Firebird::IAttachment *attachment_ = nullptr;  // changed under cancelMutex_
  std::mutex cancelMutex_;
  bool busy_ = false;             // guarded by cancelMutex_
  bool cancellable_ = false;      // guarded by cancelMutex_
  bool mayWaitForLocks_ = false;  // guarded by cancelMutex_: the call may wait for a row
  TransactionMode transactionMode_ = TransactionMode::ReadWrite;  // of the explicit transaction
  std::chrono::steady_clock::time_point busySince_;               // guarded by cancelMutex_
  std::chrono::steady_clock::time_point heard_;                   // guarded by cancelMutex_
  std::chrono::seconds silenceBound_{0};                          // set by open(): the read bound; 0: not watched
  // The bound of the call under way: the read bound, plus the lock bound when the call
  // may wait for a row another transaction holds. cancelMutex_ held.
  std::chrono::seconds boundNowLocked() const;
  bool cutForSilence_ = false;  // guarded by cancelMutex_
  QString silenceMessage_;      // guarded by cancelMutex_
  std::unique_ptr<Transaction> transaction_;
  ServerVersion serverVersion_;
};

// An explicit transaction on `conn` for one scope: started by the constructor, ended by
// commit(); the destructor rolls back one that is still open and never throws. Throws
// DbError as startTransaction() and commit() do.
class TransactionScope {
 public:
  explicit TransactionScope(Connection &conn, TransactionMode mode = TransactionMode::ReadWrite) : conn_(conn) {
    conn_.startTransaction(mode);
  }
  ~TransactionScope();
  TransactionScope(const TransactionScope &) = delete;
  TransactionScope &operator=(const TransactionScope &) = delete;
  void commit() { conn_.commit(); }

 private:
  Connection &conn_;
};

// A savepoint of the connection's open transaction for one scope: set by the
// constructor (a savepoint of the same name set before is replaced), and the work done
// since undone by the destructor unless keep() was called. An undo that fails leaves
// nothing to trust in the transaction: it is then rolled back whole (the caller sees
// the connection without a transaction). The destructor never throws; the constructor
// and undo() throw DbError.
class Savepoint {
 public:
  Savepoint(Connection &conn, const QString &name);
  ~Savepoint();
  Savepoint(const Savepoint &) = delete;
  Savepoint &operator=(const Savepoint &) = delete;
  // The work since the savepoint stays (nothing is sent to the server).
  void keep() { kept_ = true; }
  // Undoes the work since the savepoint now; the transaction goes on.
  void undo();

 private:
  Connection &conn_;
  QString name_;
  bool kept_ = false;
};

// While it lives, `onSilent` hears, on the watchdog's thread, of each server held silent
// (see Connection), with the words the failed call says. It must not block.
class SilenceListener {
 public:
  explicit SilenceListener(std::function<void(const QString &)> onSilent);
  ~SilenceListener();
  SilenceListener(const SilenceListener &) = delete;
  SilenceListener &operator=(const SilenceListener &) = delete;

 private:
  std::function<void(const QString &)> onSilent_;
};

// Keeps the client library from closing every attachment of the process when it sees
// SIGINT or SIGTERM: a program that takes those signals as a close request ends its
// work itself. Call once, before the first attachment. Throws DbError.
void keepAttachmentsOnSignals();

// The major version of the Firebird client library this process uses (3 for Debian
// 12's, 4 for Debian 13's).
int clientMajorVersion();

// The attachment string for a parameter set: "server/port:database" ("localhost" for
// an empty server, no "/port" for an empty port).
QString attachTarget(const ConnectionParams &params);
// "server/port" of a parameter set, as the watchdog names a server.
QString serverOf(const ConnectionParams &params);

// Whether the server of `params` still answers, as a ServerProbe asks it: a fresh
// connection, one trivial statement; throws what keeps them from succeeding. A login to
// a server held silent fails at once.
std::function<void()> askServer(ConnectionParams params);

}  // namespace plat
