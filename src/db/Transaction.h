#pragma once
// An explicit transaction, waiting on locks for at most `lockTimeout` seconds when it is
// positive, without a bound otherwise. Its modes:
//   ReadWrite         read committed, record versions, may write;
//   ReadWriteNoWait   the same, but a row another transaction holds fails at once (an
//                     update conflict) instead of being waited for;
//   Snapshot          every statement sees the database as of the transaction's start,
//                     and may write (a row another transaction changed since then is an
//                     update conflict);
//   ReadOnlySnapshot  the same view, and the server refuses any write.
// RAII: the destructor rolls back unless commit() or rollback() ended it, and never
// throws. A second commit, or a commit after rollback, is refused with a DbError.
//
// The attachment must outlive the transaction; both belong to one thread.

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace plat {

enum class TransactionMode { ReadWrite, ReadWriteNoWait, Snapshot, ReadOnlySnapshot };

class Transaction {
 public:
  explicit Transaction(Firebird::IAttachment *attachment, int lockTimeout = 0,
                       TransactionMode mode = TransactionMode::ReadWrite);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  void commit();
  void rollback();
  bool active() const { return handle_ != nullptr; }
  Firebird::ITransaction *handle() const { return handle_; }

 private:
  Firebird::ITransaction *handle_ = nullptr;
};

}  // namespace plat
