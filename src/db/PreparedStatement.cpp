/*
 * Binds parameters into one message buffer laid out by the server's metadata, which each run sends
 * as it stands. The constructor prepares the statement, settles each parameter's type and offset
 * and marks them all null; a setter checks the type, writes the value at its offset and only then
 * clears the null flag. Both ways of running read that buffer without changing it, so values carry
 * over from run to run. They join the connection's open transaction; without one, execute()
 * commits its own and executeReturning() refuses.
 */
#include "db/PreparedStatement.h"

#include <QDate>
#include <cstring>
#include <vector>

#include "db/Connection.h"
#include "db/FbApi.h"
#include "db/FbMessage.h"
#include "db/Transaction.h"
#include "base/Win1252.h"

namespace plat {

using namespace Firebird;

namespace {

DbError bindError(const QString &message) { return DbError(message.toStdString(), 0, {}, ErrorKind::Internal); }

}  // namespace

struct PreparedStatement::Impl {
  fb::Handle<IStatement> stmt;
  fb::Handle<IMessageMetadata> meta;
  // The metadata of one parameter, copied once so that setters need no call to the client library.
  // `type` has its nullable bit cleared; `scale` keeps Firebird's sign, -4 for a NUMERIC(15,4).
  struct Param {
    unsigned type, length, offset, nullOffset;
    int scale;
  };
  std::vector<Param> params;
  std::vector<unsigned char> buffer;
  fb::Handle<IMessageMetadata> outMeta;  // RETURNING's, read on first use
  std::vector<unsigned char> outBuffer;
  unsigned outNull = 0;

  // Positions count from 0. The sign is tested before the cast, which would turn -1 into a huge
  // index.
  const Param &at(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= params.size()) {
      throw bindError(QStringLiteral("parâmetro %1 inexistente").arg(i));
    }
    return params[static_cast<std::size_t>(i)];
  }
  unsigned char *data(const Param &p) { return buffer.data() + p.offset; }
  void present(const Param &p, bool isNull) { fb::putNull(buffer.data() + p.nullOffset, isNull); }
};

PreparedStatement::PreparedStatement(Connection &conn, const QString &sql)
    : conn_(conn), impl_(std::make_unique<Impl>()) {
  conn_.open();
  Connection::Busy busy(conn_, false);
  fb::Status st;
  std::unique_ptr<Transaction> own;  // outlives the handler below, which may cut the attachment first
  try {
    const std::string text = toWin1252(sql);
    ITransaction *tra = conn_.currentTransaction();
    // Preparing needs a transaction, so one is opened just for it when the connection has none.
    // The prepared statement outlives it, and later runs bring their own.
    if (!tra) {
      own = std::make_unique<Transaction>(conn_.attachment_);
      tra = own->handle();
    }
    impl_->stmt.reset(conn_.attachment_->prepare(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, 0));
    if (own) own->commit();
    impl_->meta.reset(impl_->stmt->getInputMetadata(st.get()));
    const unsigned n = impl_->meta->getCount(st.get());
    // A DECFLOAT parameter is sent as an INT128 of 18 decimals, which holds every exact
    // decimal of this program (19 digits at most) and which the server turns into the
    // DECFLOAT exactly.
    for (unsigned i = 0; i < n; ++i) {
      // The low bit of a Firebird type code only says "nullable"; without it one comparison covers
      // both forms.
      const unsigned type = impl_->meta->getType(st.get(), i) & ~1u;
      if (type != fb::kSqlDec16 && type != fb::kSqlDec34) continue;
      fb::Handle<IMetadataBuilder> builder(impl_->meta->getBuilder(st.get()));
      // Starts at i because the parameters before it were already found not to be DECFLOAT. This
      // pass converts all the remaining ones, hence the break after it.
      for (unsigned j = i; j < n; ++j) {
        const unsigned t = impl_->meta->getType(st.get(), j) & ~1u;
        if (t != fb::kSqlDec16 && t != fb::kSqlDec34) continue;
        // The added 1 marks the parameter nullable, so that setNull() still works on it.
        builder->setType(st.get(), j, fb::kSqlInt128 + 1);
        builder->setLength(st.get(), j, 16);
        // With scale -18, the value 1.5 travels as 1500000000000000000.
        builder->setScale(st.get(), j, -18);
      }
      impl_->meta.reset(builder->getMetadata(st.get()));
      break;
    }
    // Read only after the swap above: a changed type or length can move the offsets of the
    // parameters in the message.
    for (unsigned i = 0; i < n; ++i) {
      impl_->params.push_back({impl_->meta->getType(st.get(), i) & ~1u, impl_->meta->getLength(st.get(), i),
                               impl_->meta->getOffset(st.get(), i), impl_->meta->getNullOffset(st.get(), i),
                               impl_->meta->getScale(st.get(), i)});
    }
    impl_->buffer.assign(impl_->meta->getMessageLength(st.get()), 0);
    // A parameter that is never set is therefore sent as NULL, not as the zero bytes of the fresh
    // buffer.
    for (const auto &p : impl_->params) impl_->present(p, true);
  } catch (const FbException &e) {
    throw conn_.failed(fb::toDbError(e));
  } catch (const DbError &e) {
    throw conn_.failed(e);
  }
}

PreparedStatement::~PreparedStatement() = default;

// Negates Firebird's scale: -4 becomes 4. A DECFLOAT parameter answers 18, since the constructor
// made it an INT128.
std::optional<int> PreparedStatement::scaleOf(int i) const {
  const Impl::Param &p = impl_->at(i);
  switch (p.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case fb::kSqlInt128: return -p.scale;
    default: return std::nullopt;
  }
}

// Only the flag changes; the old value's bytes stay in the buffer, unread while the flag is set.
void PreparedStatement::setNull(int i) { impl_->present(impl_->at(i), true); }

void PreparedStatement::setDecimal(int i, std::int64_t unscaled, int scale) {
  const Impl::Param &p = impl_->at(i);
  // A refusal throws before present(), so a parameter that was null stays null.
  if (!fb::putDecimal(impl_->data(p), p.type, p.scale, unscaled, scale)) {
    throw bindError(QStringLiteral("o parâmetro %1 não é numérico").arg(i));
  }
  impl_->present(p, false);
}

void PreparedStatement::setDouble(int i, double value) {
  const Impl::Param &p = impl_->at(i);
  if (!fb::putDouble(impl_->data(p), p.type, value)) {
    throw bindError(QStringLiteral("o parâmetro %1 não é de ponto flutuante").arg(i));
  }
  impl_->present(p, false);
}

void PreparedStatement::setText(int i, const QString &value) {
  const Impl::Param &p = impl_->at(i);
  const std::string bytes = toWin1252(value);
  if (p.type != SQL_VARYING && p.type != SQL_TEXT) {
    throw bindError(QStringLiteral("o parâmetro %1 não é de texto").arg(i));
  }
  // Both sides count bytes, which in Windows-1252 are also characters. A text of exactly the
  // parameter's length passes: 10 bytes fit a length of 10, 11 do not.
  if (bytes.size() > p.length) {
    throw bindError(QStringLiteral("texto mais longo que o parâmetro %1 (%2 de %3 caracteres): '%4'")
                        .arg(i)
                        .arg(bytes.size())
                        .arg(p.length)
                        .arg(value));
  }
  fb::putText(impl_->data(p), p.type, p.length, bytes);
  impl_->present(p, false);
}

void PreparedStatement::setDate(int i, const QDate &value) {
  const Impl::Param &p = impl_->at(i);
  if (p.type != SQL_TYPE_DATE) throw bindError(QStringLiteral("o parâmetro %1 não é uma data").arg(i));
  fb::putDate(impl_->data(p), value);
  impl_->present(p, false);
}

// Tells whether a row changed from the null flag of the first returned column, so that column must
// never hold null: a changed row with null there would read as unchanged.
bool PreparedStatement::executeReturning() {
  fb::Status st;
  try {
    // The output layout belongs to the prepared statement, so it is read once and its buffer
    // reused by later runs.
    if (!impl_->outMeta) {
      impl_->outMeta.reset(impl_->stmt->getOutputMetadata(st.get()));
      if (impl_->outMeta->getCount(st.get()) == 0) throw bindError(QStringLiteral("a instrução não tem RETURNING"));
      impl_->outBuffer.assign(impl_->outMeta->getMessageLength(st.get()), 0);
      impl_->outNull = impl_->outMeta->getNullOffset(st.get(), 0);
    }
    ITransaction *tra = conn_.currentTransaction();
    if (!tra) throw bindError(QStringLiteral("RETURNING só numa transação aberta"));
    Connection::Busy busy(conn_);
    impl_->stmt->execute(st.get(), tra, impl_->meta.get(), impl_->buffer.data(), impl_->outMeta.get(),
                         impl_->outBuffer.data());
    return !fb::isNull(impl_->outBuffer.data() + impl_->outNull);
  } catch (const FbException &e) {
    throw conn_.failed(fb::toDbError(e));
  }
}

void PreparedStatement::execute() {
  // Declared before `own`, so it is destroyed after it and still covers the rollback in that
  // destructor.
  Connection::Busy guard(conn_, false);  // the own transaction's start, commit and rollback
  fb::Status st;
  std::unique_ptr<Transaction> own;  // outlives the handlers below, which may cut the attachment first
  try {
    ITransaction *tra = conn_.currentTransaction();
    Connection::Busy busy(conn_);
    if (tra) {
      impl_->stmt->execute(st.get(), tra, impl_->meta.get(), impl_->buffer.data(), nullptr, nullptr);
      // No commit here: the open transaction belongs to the caller, who decides how it ends.
      return;
    }
    own = std::make_unique<Transaction>(conn_.attachment_, conn_.lockTimeout());
    impl_->stmt->execute(st.get(), own->handle(), impl_->meta.get(), impl_->buffer.data(), nullptr, nullptr);
    // Reached only when the run succeeded. If it threw, `own` is still active and its destructor
    // rolls back.
    own->commit();
  } catch (const FbException &e) {
    throw conn_.failed(fb::toDbError(e));
  } catch (const DbError &e) {
    throw conn_.failed(e);
  }
}

}  // namespace plat
