#include "db/PreparedStatement.h"

#include <QDate>
#include <cstring>
#include <vector>

#include "db/Connection.h"
#include "base/Decimal.h"
#include "db/FbApi.h"
#include "db/Transaction.h"
#include "base/Win1252.h"

namespace plat {

using namespace Firebird;

namespace {

template <class T>
void put(unsigned char *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// A scaled integer as the server converts it to floating point.
double asDouble(std::int64_t unscaled, int scale) {
  return static_cast<double>(unscaled) / static_cast<double>(pow10(scale));
}

DbError bindError(const QString &message) { return DbError(message.toStdString(), 0, {}, ErrorKind::Internal); }

}  // namespace

struct PreparedStatement::Impl {
  IStatement *stmt = nullptr;
  IMessageMetadata *meta = nullptr;
  struct Param {
    unsigned type, length, offset, nullOffset;
    int scale;
  };
  std::vector<Param> params;
  std::vector<unsigned char> buffer;
  IMessageMetadata *outMeta = nullptr;  // RETURNING's, read on first use
  std::vector<unsigned char> outBuffer;
  unsigned outNull = 0;

  ~Impl() {
    fb::Status st;
    if (meta) meta->release();
    if (outMeta) outMeta->release();
    if (stmt) {
      try {
        stmt->free(st.get());
      } catch (const FbException &) {
        stmt->release();
      }
    }
  }

  const Param &at(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= params.size()) {
      throw bindError(QStringLiteral("parâmetro %1 inexistente").arg(i));
    }
    return params[static_cast<std::size_t>(i)];
  }
  unsigned char *data(const Param &p) { return buffer.data() + p.offset; }
  void present(const Param &p, bool isNull) { put<short>(buffer.data() + p.nullOffset, isNull ? -1 : 0); }
};

PreparedStatement::PreparedStatement(Connection &conn, const QString &sql)
    : conn_(conn), impl_(std::make_unique<Impl>()) {
  conn_.open();
  fb::Status st;
  try {
    const std::string text = toWin1252(sql);
    std::unique_ptr<Transaction> own;
    ITransaction *tra = conn_.currentTransaction();
    if (!tra) {
      own = std::make_unique<Transaction>(conn_.attachment_);
      tra = own->handle();
    }
    impl_->stmt = conn_.attachment_->prepare(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, 0);
    if (own) own->commit();
    impl_->meta = impl_->stmt->getInputMetadata(st.get());
    const unsigned n = impl_->meta->getCount(st.get());
    for (unsigned i = 0; i < n; ++i) {
      impl_->params.push_back({impl_->meta->getType(st.get(), i) & ~1u, impl_->meta->getLength(st.get(), i),
                               impl_->meta->getOffset(st.get(), i), impl_->meta->getNullOffset(st.get(), i),
                               impl_->meta->getScale(st.get(), i)});
    }
    impl_->buffer.assign(impl_->meta->getMessageLength(st.get()), 0);
    for (const auto &p : impl_->params) impl_->present(p, true);
  } catch (const FbException &e) {
    throw fb::toDbError(e);
  }
}

PreparedStatement::~PreparedStatement() = default;

std::optional<int> PreparedStatement::scaleOf(int i) const {
  const Impl::Param &p = impl_->at(i);
  switch (p.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: return -p.scale;
    default: return std::nullopt;
  }
}

void PreparedStatement::setNull(int i) { impl_->present(impl_->at(i), true); }

void PreparedStatement::setDecimal(int i, std::int64_t unscaled, int scale) {
  const Impl::Param &p = impl_->at(i);
  unsigned char *at = impl_->data(p);
  switch (p.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      // Fewer decimals than the value has: rounded as the server rounds a value
      // assigned to such a column.
      const auto v = static_cast<std::int64_t>(rescale(unscaled, scale, -p.scale));
      if (p.type == SQL_SHORT)
        put<ISC_SHORT>(at, static_cast<ISC_SHORT>(v));
      else if (p.type == SQL_LONG)
        put<ISC_LONG>(at, static_cast<ISC_LONG>(v));
      else
        put<ISC_INT64>(at, v);
      break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: put<double>(at, asDouble(unscaled, scale)); break;
    case SQL_FLOAT: put<float>(at, static_cast<float>(asDouble(unscaled, scale))); break;
    default: throw bindError(QStringLiteral("o parâmetro %1 não é numérico").arg(i));
  }
  impl_->present(p, false);
}

void PreparedStatement::setDouble(int i, double value) {
  const Impl::Param &p = impl_->at(i);
  unsigned char *at = impl_->data(p);
  switch (p.type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT: put<double>(at, value); break;
    case SQL_FLOAT: put<float>(at, static_cast<float>(value)); break;
    default: throw bindError(QStringLiteral("o parâmetro %1 não é de ponto flutuante").arg(i));
  }
  impl_->present(p, false);
}

void PreparedStatement::setText(int i, const QString &value) {
  const Impl::Param &p = impl_->at(i);
  const std::string bytes = toWin1252(value);
  if (p.type != SQL_VARYING && p.type != SQL_TEXT) {
    throw bindError(QStringLiteral("o parâmetro %1 não é de texto").arg(i));
  }
  if (bytes.size() > p.length) {
    throw bindError(QStringLiteral("texto mais longo que o parâmetro %1 (%2 de %3 caracteres): '%4'")
                        .arg(i)
                        .arg(bytes.size())
                        .arg(p.length)
                        .arg(value));
  }
  unsigned char *at = impl_->data(p);
  if (p.type == SQL_VARYING) {
    put<unsigned short>(at, static_cast<unsigned short>(bytes.size()));
    std::memcpy(at + 2, bytes.data(), bytes.size());
  } else {
    std::memset(at, ' ', p.length);
    std::memcpy(at, bytes.data(), bytes.size());
  }
  impl_->present(p, false);
}

void PreparedStatement::setDate(int i, const QDate &value) {
  const Impl::Param &p = impl_->at(i);
  if (p.type != SQL_TYPE_DATE) throw bindError(QStringLiteral("o parâmetro %1 não é uma data").arg(i));
  put<ISC_DATE>(impl_->data(p), fb::util()->encodeDate(value.year(), value.month(), value.day()));
  impl_->present(p, false);
}

bool PreparedStatement::executeReturning() {
  fb::Status st;
  try {
    if (!impl_->outMeta) {
      impl_->outMeta = impl_->stmt->getOutputMetadata(st.get());
      if (impl_->outMeta->getCount(st.get()) == 0) throw bindError(QStringLiteral("a instrução não tem RETURNING"));
      impl_->outBuffer.assign(impl_->outMeta->getMessageLength(st.get()), 0);
      impl_->outNull = impl_->outMeta->getNullOffset(st.get(), 0);
    }
    ITransaction *tra = conn_.currentTransaction();
    if (!tra) throw bindError(QStringLiteral("RETURNING só numa transação aberta"));
    Connection::Busy busy(conn_);
    impl_->stmt->execute(st.get(), tra, impl_->meta, impl_->buffer.data(), impl_->outMeta, impl_->outBuffer.data());
    short nulo = 0;
    std::memcpy(&nulo, impl_->outBuffer.data() + impl_->outNull, sizeof nulo);
    return nulo == 0;
  } catch (const FbException &e) {
    throw fb::toDbError(e);
  }
}

void PreparedStatement::execute() {
  fb::Status st;
  try {
    ITransaction *tra = conn_.currentTransaction();
    Connection::Busy busy(conn_);
    if (tra) {
      impl_->stmt->execute(st.get(), tra, impl_->meta, impl_->buffer.data(), nullptr, nullptr);
      return;
    }
    Transaction own(conn_.attachment_, conn_.lockTimeout());
    impl_->stmt->execute(st.get(), own.handle(), impl_->meta, impl_->buffer.data(), nullptr, nullptr);
    own.commit();
  } catch (const FbException &e) {
    throw fb::toDbError(e);
  }
}

}  // namespace plat
