#pragma once
// An explicit transaction (read committed, record versions, waiting on locks for at
// most `lockTimeout` seconds when it is positive, without a bound otherwise). RAII: the
// destructor rolls back unless commit() or rollback() ended it, and never throws. A
// second commit, or a commit after rollback, is refused with a DbError.
//
// The attachment must outlive the transaction; both belong to one thread.

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace plat {

class Transaction {
 public:
  explicit Transaction(Firebird::IAttachment *attachment, int lockTimeout = 0);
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
