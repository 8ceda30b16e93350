/*
 * Runs SQL on an attachment and transaction and turns the rows that come back into Qt values. The
 * text goes through prepareText and toWin1252, and bind() builds an input message whose types
 * follow the values given rather than the server's own choice. For queries, runQuery describes the
 * output columns once with shapeOf, then decodes each fetched row by the offsets kept there;
 * fetchAll and forEachRow differ only in what they do with the rows. Numbers that cannot be held
 * exactly are refused with an error naming the column. Firebird exceptions leave the public
 * functions as DbError.
 */
#include "db/FbStatement.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/Decimal.h"
#include "base/Win1252.h"
#include "db/FbApi.h"
#include "db/FbMessage.h"
#include "db/Row.h"

namespace plat::fb {

using namespace Firebird;

namespace {

constexpr unsigned kCharsetWin1252 = 53;
// Text in this set is raw bytes: fieldTypeOf calls it a Blob, and decode neither trims nor
// converts it.
constexpr unsigned kCharsetOctets = 1;

// The input message of a statement: its metadata and its buffer.
struct InputMessage {
  Handle<IMessageMetadata> meta;
  std::vector<unsigned char> buffer;
  // Null when no parameter was bound, in step with the null `meta`: execute and openCursor are
  // then told that there is no input message.
  unsigned char *data() { return buffer.empty() ? nullptr : buffer.data(); }
};

// The types listed are sent as a 64-bit integer. One that is left out, such as UShort, falls
// through to the text branch of describe().
bool isIntegerVariant(const QVariant &v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Long: return true;
    default: return false;
  }
}

// Declares in `builder` the message type of parameter `i` for its value `v` (a text
// parameter's WIN1252 bytes go to `text`). A null keeps the server's type.
void describe(Status &st, IMetadataBuilder *builder, unsigned i, const QVariant &v, std::string &text) {
  if (v.isNull()) return;  // only the null flag is set
  // The lowest bit of a Firebird type number says that the field may be null, hence type + 1;
  // bind() masks it off again before write().
  auto set = [&](unsigned type, unsigned length) {
    builder->setType(st.get(), i, type + 1);
    builder->setLength(st.get(), i, length);
  };
  // The builder starts from the server's description, where a parameter compared with a
  // NUMERIC(18,4) column may have scale -4. Left in place, that scale would make the integer 5
  // mean 0.0005.
  builder->setScale(st.get(), i, 0);
  if (v.userType() == qMetaTypeId<Decimal>()) {
    set(SQL_INT64, sizeof(ISC_INT64));
    // Firebird's scale is the negated number of decimals: 12.50 held as 1250 with scale 2 is
    // declared with -2, and write() then sends 1250 unchanged.
    builder->setScale(st.get(), i, -v.value<Decimal>().scale);
  } else if (v.typeId() == QMetaType::Bool) {
    set(SQL_BOOLEAN, sizeof(FB_BOOLEAN));
  } else if (isIntegerVariant(v)) {
    set(SQL_INT64, sizeof(ISC_INT64));
  } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    set(SQL_DOUBLE, sizeof(double));
  } else if (v.typeId() == QMetaType::QDate) {
    set(SQL_TYPE_DATE, sizeof(ISC_DATE));
  } else if (v.typeId() == QMetaType::QTime) {
    set(SQL_TYPE_TIME, sizeof(ISC_TIME));
  } else if (v.typeId() == QMetaType::QDateTime) {
    set(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
  } else {
    // The declared length is that of the converted bytes, so putText always has room for them. An
    // empty text still declares one byte, while the length word written later is 0, so the value
    // stays empty.
    text = toWin1252(v.toString());
    set(SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(text.size(), 1)));
    builder->setCharSet(st.get(), i, kCharsetWin1252);
  }
}

// Writes the non-null value `v` at `at` as the message type `type` says.
void write(unsigned char *at, unsigned type, const QVariant &v, const std::string &text) {
  // The cases are exactly the types that describe() can set, so the two must change together: a
  // type added only there would reach the default and leave zeros in the buffer.
  switch (type) {
    case SQL_INT64:
      put<ISC_INT64>(at, v.userType() == qMetaTypeId<Decimal>() ? v.value<Decimal>().unscaled : v.toLongLong());
      break;
    case SQL_BOOLEAN: put<FB_BOOLEAN>(at, v.toBool() ? FB_TRUE : FB_FALSE); break;
    case SQL_DOUBLE: putDouble(at, type, v.toDouble()); break;
    case SQL_TYPE_DATE: putDate(at, v.toDate()); break;
    case SQL_TYPE_TIME: putTime(at, v.toTime()); break;
    case SQL_TIMESTAMP: putTimestamp(at, v.toDateTime()); break;
    case SQL_VARYING: putText(at, type, static_cast<unsigned>(text.size()), text); break;
    default: break;
  }
}

// Binds `values` by the statement's parameter names into a message of our own types.
void bind(Status &st, IStatement *stmt, const PositionalSql &ps, const SqlParamValues &values, InputMessage &msg) {
  Handle<IMessageMetadata> in(stmt->getInputMetadata(st.get()));
  const unsigned n = in->getCount(st.get());
  if (n == 0) return;
  // The server's count must match the names found in the text, as values are looked up by name. A
  // query holding a bare "?" and given no values stops here too, since prepareText then returns no
  // names.
  if (static_cast<unsigned>(ps.names.size()) != n) {
    throw DbError("o comando tem parâmetros sem nome; use :NOME para cada um");
  }
  std::vector<QVariant> vals(n);
  std::vector<std::string> texts(n);
  Handle<IMetadataBuilder> builder(in->getBuilder(st.get()));
  for (unsigned i = 0; i < n; ++i) {
    bool found = false;
    // `found` tells a missing value from a null one: a name given with a null value is bound as
    // SQL NULL, while a name not given at all is an error.
    vals[i] = values.value(ps.names[static_cast<qsizetype>(i)], &found);
    if (!found) throw DbError(QStringLiteral("parâmetro :%1 sem valor").arg(ps.names[i]).toStdString());
    describe(st, builder.get(), i, vals[i], texts[i]);
  }
  msg.meta.reset(builder->getMetadata(st.get()));
  msg.buffer.assign(msg.meta->getMessageLength(st.get()), 0);
  for (unsigned i = 0; i < n; ++i) {
    unsigned char *nullAt = msg.buffer.data() + msg.meta->getNullOffset(st.get(), i);
    // The flag is written for every parameter, but a null one gets no data: its field still has
    // the server's type, which write() may not know.
    putNull(nullAt, vals[i].isNull());
    if (vals[i].isNull()) continue;
    write(msg.buffer.data() + msg.meta->getOffset(st.get(), i), msg.meta->getType(st.get(), i) & ~1u, vals[i],
          texts[i]);
  }
}

// A statement given no values runs as written: ":NAME" may be a PSQL variable there
// (EXECUTE BLOCK). Given values, named parameters turn into "?" placeholders.
PositionalSql prepareText(const QString &sql, const SqlParamValues &params) {
  if (params.empty()) return {sql, {}};
  return toPositional(sql);
}

// Chooses the field type from the column's description alone, before any row is read. An integer
// with decimals becomes BCD, so SQL_LONG at scale -2 is BCD and at scale 0 Integer. Whatever ends
// as Unknown, the time zone types included, makes shapeOf refuse the whole query.
FieldType fieldTypeOf(unsigned type, int subType, int scale, unsigned charset) {
  switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: return charset == kCharsetOctets ? FieldType::Blob : FieldType::String;
    case SQL_SHORT: return scale < 0 ? FieldType::BCD : FieldType::SmallInt;
    case SQL_LONG: return scale < 0 ? FieldType::BCD : FieldType::Integer;
    case SQL_INT64: return scale < 0 ? FieldType::BCD : FieldType::LargeInt;
    case SQL_FLOAT: return FieldType::Single;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FieldType::Float;
    case SQL_TYPE_DATE: return FieldType::Date;
    case SQL_TYPE_TIME: return FieldType::Time;
    case SQL_TIMESTAMP: return FieldType::DateTime;
    case SQL_BOOLEAN: return FieldType::Boolean;
    case SQL_BLOB: return subType == 1 ? FieldType::Memo : FieldType::Blob;
    case kSqlInt128: return scale < 0 ? FieldType::BCD : FieldType::LargeInt;
    case kSqlDec16:
    case kSqlDec34: return FieldType::FMTBcd;
    case SQL_NULL: return FieldType::String;  // a bare NULL: only ever null
    default: return FieldType::Unknown;
  }
}

// `plain` counts only without decimals: raw 12345 at scale -2 becomes the Decimal 123.45 whatever
// `plain` says.
QVariant scaled(std::int64_t raw, int scale, QMetaType::Type plain) {
  if (scale < 0) return QVariant::fromValue(Decimal{raw, -scale});
  if (plain == QMetaType::LongLong) return QVariant(static_cast<qlonglong>(raw));
  return QVariant(static_cast<int>(raw));
}

QByteArray readBlob(Status &st, IAttachment *att, ITransaction *tra, ISC_QUAD id) {
  Handle<IBlob> blob(att->openBlob(st.get(), tra, &id, 0, nullptr));
  QByteArray out;
  char chunk[32768];
  for (;;) {
    unsigned got = 0;
    const int r = blob->getSegment(st.get(), sizeof chunk, chunk, &got);
    // RESULT_SEGMENT means that the segment is longer than the chunk and its rest comes with the
    // next call, so those bytes are kept as well. The end of the blob leaves the loop; an error
    // throws through `st`.
    if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT) break;
    out.append(chunk, static_cast<qsizetype>(got));
  }
  return out;  // the handle closes the blob
}

}  // namespace

std::uint64_t execute(IAttachment *att, ITransaction *tra, const QString &sql, const SqlParamValues &params) {
  Status st;
  try {
    const PositionalSql ps = prepareText(sql, params);
    const std::string text = toWin1252(ps.sql);
    // Text without named parameters is run directly, with no statement handle to ask for a count,
    // so the result is 0 however many rows were changed.
    if (ps.names.isEmpty()) {
      att->execute(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
      return 0;
    }
    Handle<IStatement> stmt(att->prepare(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, 0));
    InputMessage in;
    bind(st, stmt.get(), ps, params, in);
    stmt->execute(st.get(), tra, in.meta.get(), in.data(), nullptr, nullptr);
    return stmt->getAffectedRecords(st.get());
  } catch (const FbException &e) {
    throw toDbError(e);
  }
}

namespace {

struct Column {
  unsigned type, length, charset, offset, nullOffset;
  int scale, subType;
  QString name;
};

// The widest exact decimal a value of this program holds: 18 digits (Decimal's 64-bit
// unscaled value), as NUMERIC(18) has. Wider values are an error naming the column,
// never a rounded or wrapped number.
constexpr int kMaxScale = 18;

DbError unreadable(const Column &col, const QString &why) {
  return DbError(QStringLiteral("a coluna %1 (%2) %3")
                     .arg(col.name, QString::fromStdString(fb::typeName(col.type, col.scale, col.length)), why)
                     .toStdString(),
                 0, {}, ErrorKind::Internal);
}

// v × 10^-decimals as positional text ("-0.0005" for -5 at 4 decimals), for messages.
QString int128Text(Int128 v, int decimals = 0) {
  const bool negative = v < 0;
  std::string digits;
  // Each digit is negated, not `v` as a whole, because the lowest Int128 has no positive
  // counterpart.
  for (; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -(v % 10) : v % 10)));
  // Pads with zeros until one digit stands before the point: -5 at 4 decimals goes from "5" to
  // "00005", then "0.0005". Zero leaves the loop with no digits and becomes "0".
  if (digits.size() <= static_cast<std::size_t>(std::max(decimals, 0)))
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  return QString::fromLatin1((negative ? "-" : "") + digits);
}

// unscaled × 10^-scale as the exact Decimal it is, or an error naming the column.
QVariant exactDecimal(const Column &col, Int128 unscaled, int scale, const QString &shown) {
  while (scale > kMaxScale && unscaled % 10 == 0) unscaled /= 10, --scale;
  // A negative scale comes from a positive exponent and is multiplied out: 12E3 arrives as 12 with
  // scale -3 and leaves as 12000 with scale 0.
  while (scale < 0 && unscaled != 0) {
    // Tested before multiplying, so the product cannot leave the 64-bit range. Breaking off keeps
    // the scale negative, which the check below refuses.
    if (unscaled > std::numeric_limits<std::int64_t>::max() / 10 ||
        unscaled < std::numeric_limits<std::int64_t>::min() / 10) {
      break;
    }
    unscaled *= 10, ++scale;
  }
  // Zero skips the loop above, so 0E5 would still have scale -5 and be refused without this.
  if (unscaled == 0 && scale < 0) scale = 0;
  // Only trailing zeros have been dropped so far, so no digit is lost: 15000 at scale 21 has
  // become 15 at scale 18 and passes, while 15001 at scale 21 is refused.
  if (scale < 0 || scale > kMaxScale || unscaled > std::numeric_limits<std::int64_t>::max() ||
      unscaled < std::numeric_limits<std::int64_t>::min()) {
    throw unreadable(col, QStringLiteral("traz %1, que não cabe num decimal exato de 18 dígitos").arg(shown));
  }
  // An INT128 without decimals is announced as LargeInt by fieldTypeOf, so its value must be a
  // plain integer and not a Decimal.
  if (col.scale >= 0 && col.type == kSqlInt128) return QVariant(static_cast<qlonglong>(unscaled));
  return QVariant::fromValue(Decimal{static_cast<std::int64_t>(unscaled), scale});
}

QVariant fromDecFloat(const Column &col, const fb::DecFloat &d) {
  switch (d.kind) {
    case fb::DecFloat::Kind::Infinity:
      throw unreadable(col, QStringLiteral("traz %1Infinity, que não é um número").arg(d.negative ? "-" : ""));
    case fb::DecFloat::Kind::NaN:
    case fb::DecFloat::Kind::SignalingNaN: throw unreadable(col, QStringLiteral("traz NaN, que não é um número"));
    case fb::DecFloat::Kind::Finite: break;
  }
  const Int128 c = d.negative ? -d.coefficient : d.coefficient;
  // A decimal exponent is the negated scale: 123E-2 is passed on as 123 with scale 2. A negative
  // zero comes out as plain zero.
  return exactDecimal(col, c, -d.exponent, int128Text(c) + QStringLiteral("E%1").arg(d.exponent));
}

// The output columns of a prepared statement, as field definitions and as positions in
// its message.
struct ResultShape {
  // Both vectors follow the select list, so one index serves for a column, its definition and its
  // decoded value.
  std::vector<Column> columns;
  std::vector<FieldDef> defs;
};

ResultShape shapeOf(Status &st, IMessageMetadata *out) {
  ResultShape shape;
  const unsigned cols = out->getCount(st.get());
  shape.columns.resize(cols);
  for (unsigned c = 0; c < cols; ++c) {
    Column &col = shape.columns[c];
    col.type = out->getType(st.get(), c) & ~1u;
    col.length = out->getLength(st.get(), c);
    col.charset = out->getCharSet(st.get(), c);
    col.scale = out->getScale(st.get(), c);
    col.subType = out->getSubType(st.get(), c);
    col.offset = out->getOffset(st.get(), c);
    col.nullOffset = out->getNullOffset(st.get(), c);
    FieldDef def;
    const char *alias = out->getAlias(st.get(), c);
    def.name = col.name = fromWin1252(alias && *alias ? alias : out->getField(st.get(), c));
    def.type = fieldTypeOf(col.type, col.subType, col.scale, col.charset);
    // A type read as nothing would be a wrong value nobody sees: refused by name, before
    // any row. The connection asks a newer server for the types above (db/Session.h).
    if (def.type == FieldType::Unknown) {
      throw unreadable(col, QStringLiteral("tem um tipo que este programa não lê"));
    }
    if (def.type == FieldType::String) def.size = static_cast<int>(col.length);
    if (def.type == FieldType::BCD) {
      def.scale = -col.scale;
      // The digits that each storage size is declared for. INT128 gets 18 too, because
      // exactDecimal lets through no more than a 64-bit value.
      def.precision = col.type == SQL_SHORT ? 4 : col.type == SQL_LONG ? 9 : 18;
    }
    if (def.type == FieldType::FMTBcd) def.precision = col.type == kSqlDec16 ? 16 : 34;
    shape.defs.push_back(def);
  }
  return shape;
}

// One column's value out of a fetched row: null, or a value of the column's own type.
QVariant decode(Status &st, IAttachment *att, ITransaction *tra, const Column &col, const unsigned char *row) {
  // Must come before any read of the data, whose bytes mean nothing when the flag is set.
  if (isNull(row + col.nullOffset)) return {};
  const unsigned char *at = row + col.offset;
  switch (col.type) {
    case SQL_TEXT: {
      std::string_view bytes(reinterpret_cast<const char *>(at), col.length);
      // Returned before the trimming below, since a trailing 0x20 is data here. In real text the
      // blanks are CHAR's padding, so "AB" in a CHAR(5) comes back as "AB"; a VARCHAR keeps its
      // blanks.
      if (col.charset == kCharsetOctets) return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
      while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
      return fromWin1252(bytes);
    }
    case SQL_VARYING: {
      const auto len = get<unsigned short>(at);
      std::string_view bytes(reinterpret_cast<const char *>(at + 2), len);
      if (col.charset == kCharsetOctets) return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
      return fromWin1252(bytes);
    }
    case SQL_SHORT: return scaled(get<ISC_SHORT>(at), col.scale, QMetaType::Int);
    case SQL_LONG: return scaled(get<ISC_LONG>(at), col.scale, QMetaType::Int);
    case SQL_INT64: return scaled(get<ISC_INT64>(at), col.scale, QMetaType::LongLong);
    case kSqlInt128: {
      const Int128 v = fb::getInt128(at);
      return exactDecimal(col, v, -col.scale, int128Text(v, -col.scale));
    }
    case kSqlDec16:
    case kSqlDec34: return fromDecFloat(col, fb::getDecFloat(at, col.type == kSqlDec16 ? 8 : 16));
    case SQL_FLOAT: return static_cast<double>(get<float>(at));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return get<double>(at);
    case SQL_BOOLEAN: return get<FB_BOOLEAN>(at) != FB_FALSE;
    case SQL_TYPE_DATE: return getDate(at);
    case SQL_TYPE_TIME: return getTime(at);
    case SQL_TIMESTAMP: return getTimestamp(at);
    case SQL_BLOB: {
      // The row holds only the blob's id. The contents are fetched here with further calls, in the
      // transaction that read the row.
      const QByteArray bytes = readBlob(st, att, tra, get<ISC_QUAD>(at));
      if (col.subType == 1) {
        return fromWin1252(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      }
      return bytes;
    }
    case SQL_NULL: return {};
    default: throw unreadable(col, QStringLiteral("tem um tipo que este programa não lê"));
  }
}

// Prepares and runs a query, calls `onShape` once with its columns, then `onRow` for
// each fetched row (values in column order).
template <class OnShape, class OnRow>
void runQuery(IAttachment *att, ITransaction *tra, const QString &sql, const SqlParamValues &params, OnShape &&onShape,
              OnRow &&onRow) {
  Status st;
  try {
    const PositionalSql ps = prepareText(sql, params);
    const std::string text = toWin1252(ps.sql);
    Handle<IStatement> stmt(
        att->prepare(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA));
    InputMessage in;
    bind(st, stmt.get(), ps, params, in);

    Handle<IMessageMetadata> out(stmt->getOutputMetadata(st.get()));
    const ResultShape shape = shapeOf(st, out.get());
    // Called before the cursor opens, so the caller learns the columns even when no row follows.
    onShape(shape);
    // A statement with no output columns stops here: it has been prepared and bound, but not run.
    if (shape.columns.empty()) return;

    // Passing `out` makes the rows arrive in the very layout whose offsets shapeOf recorded. The
    // handles end in reverse order, the cursor before its statement, also when decode or onRow
    // throws.
    Handle<IResultSet> cursor(stmt->openCursor(st.get(), tra, in.meta.get(), in.data(), out.get(), 0));
    std::vector<unsigned char> row(out->getMessageLength(st.get()));
    // Buffer and values are reused for each row, so onRow must copy what it wants to keep.
    std::vector<QVariant> values(shape.columns.size());
    while (cursor->fetchNext(st.get(), row.data()) == IStatus::RESULT_OK) {
      for (std::size_t c = 0; c < shape.columns.size(); ++c)
        values[c] = decode(st, att, tra, shape.columns[c], row.data());
      onRow(values);
    }
  } catch (const FbException &e) {
    throw toDbError(e);
  }
}

}  // namespace

Dataset fetchAll(IAttachment *att, ITransaction *tra, const QString &sql, const SqlParamValues &params) {
  Dataset ds;
  runQuery(
      att, tra, sql, params,
      [&](const ResultShape &shape) {
        for (const FieldDef &def : shape.defs) ds.addFieldDef(def);
      },
      [&](const std::vector<QVariant> &values) {
        ds.append();
        for (std::size_t c = 0; c < values.size(); ++c) {
          if (!values[c].isNull()) ds.setValue(static_cast<int>(c), values[c]);
        }
      });
  ds.first();
  return ds;
}

// Prepares the statement without running it. The values in `params` are not read; they matter only
// by being there or not, which decides whether prepareText replaces the names.
QString plan(IAttachment *att, ITransaction *tra, const QString &sql, const SqlParamValues &params) {
  Status st;
  try {
    const PositionalSql ps = prepareText(sql, params);
    const std::string text = toWin1252(ps.sql);
    Handle<IStatement> stmt(att->prepare(st.get(), tra, 0, text.c_str(), SQL_DIALECT_V6, 0));
    const char *p = stmt->getPlan(st.get(), false);
    // The plan's text belongs to the statement, so it is copied into a QString before the handle
    // frees it. No plan gives an empty string.
    return p ? QString::fromLatin1(p).trimmed() : QString();
  } catch (const FbException &e) {
    throw toDbError(e);
  }
}

// Holds one row at a time instead of the whole result. The cursor stays open while `handler` runs,
// so the handler must not end the transaction. An exception from it stops the reading and closes
// the cursor.
void forEachRow(IAttachment *att, ITransaction *tra, const QString &sql, const SqlParamValues &params,
                const std::function<void(const Row &)> &handler) {
  std::vector<QString> names;
  runQuery(
      att, tra, sql, params,
      [&](const ResultShape &shape) {
        for (const FieldDef &def : shape.defs) names.push_back(def.name);
      },
      [&](const std::vector<QVariant> &values) { handler(Row(names, values)); });
}

}  // namespace plat::fb
