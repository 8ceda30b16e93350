/*
 * Starts a server transaction from a parameter buffer built for the chosen mode, and ends it once.
 * A non-null handle_ means it is still open: commit() and rollback() null it, and the destructor
 * rolls back what is left.
 */
#include "db/Transaction.h"

#include "db/FbApi.h"

namespace plat {

using namespace Firebird;

Transaction::Transaction(IAttachment *attachment, int lockTimeout, TransactionMode mode) {
  fb::Status st;
  IXpbBuilder *tpb = nullptr;
  try {
    tpb = fb::util()->getXpbBuilder(st.get(), IXpbBuilder::TPB, nullptr, 0);
    const bool instantanea = mode == TransactionMode::Snapshot || mode == TransactionMode::ReadOnlySnapshot;
    if (instantanea) {
      tpb->insertTag(st.get(), isc_tpb_concurrency);
      tpb->insertTag(st.get(), mode == TransactionMode::Snapshot ? isc_tpb_write : isc_tpb_read);
    } else {
      tpb->insertTag(st.get(), isc_tpb_read_committed);
      // With record versions, a read takes the last committed version instead of stopping at a row
      // another transaction is changing.
      tpb->insertTag(st.get(), isc_tpb_rec_version);
      tpb->insertTag(st.get(), isc_tpb_write);
    }
    if (mode == TransactionMode::ReadWriteNoWait) {
      tpb->insertTag(st.get(), isc_tpb_nowait);
    } else {
      tpb->insertTag(st.get(), isc_tpb_wait);
      // The timeout qualifies a wait, so ReadWriteNoWait ignores lockTimeout.
      if (lockTimeout > 0) tpb->insertInt(st.get(), isc_tpb_lock_timeout, lockTimeout);
    }
    handle_ = attachment->startTransaction(st.get(), tpb->getBufferLength(st.get()), tpb->getBuffer(st.get()));
    tpb->dispose();
  } catch (const FbException &e) {
    // tpb is still null when getXpbBuilder() itself failed.
    if (tpb) tpb->dispose();
    throw fb::toDbError(e, QStringLiteral("ao iniciar a transação"));
  }
}

Transaction::~Transaction() {
  if (!handle_) return;
  fb::Status st;
  try {
    handle_->rollback(st.get());  // releases the interface on success
  } catch (const FbException &) {
    // A failed rollback does not release the interface, so that is done here; the error is dropped
    // because a destructor must not throw.
    handle_->release();
  }
  handle_ = nullptr;
}

void Transaction::commit() {
  if (!handle_) throw DbError("a transação já foi encerrada; não pode ser confirmada", 0, {}, ErrorKind::Internal);
  fb::Status st;
  try {
    handle_->commit(st.get());
    handle_ = nullptr;
  } catch (const FbException &e) {
    // The transaction stays open; the destructor or rollback() ends it.
    throw fb::toDbError(e);
  }
}

void Transaction::rollback() {
  if (!handle_) return;
  fb::Status st;
  try {
    handle_->rollback(st.get());
    handle_ = nullptr;
  } catch (const FbException &e) {
    // handle_ is nulled before the throw, so the destructor does not release it again.
    handle_->release();
    handle_ = nullptr;
    throw fb::toDbError(e, QStringLiteral("ao desfazer a transação"));
  }
}

}  // namespace plat
