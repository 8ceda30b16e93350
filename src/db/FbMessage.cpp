/*
 * Turns C++ and Qt values into the raw bytes of a Firebird message buffer and back. Dates and
 * times go through the client's own encoders, and a timestamp is put together from the same two
 * halves. Numbers are written by message type: putDecimal handles the integer types itself and
 * hands the rest to putDouble. For DECFLOAT, getDecFloat takes sign, exponent and digits out of
 * the bits, with declet() unpacking three digits at a time.
 */
#include "db/FbMessage.h"

#include "base/Decimal.h"

namespace plat::fb {

void putDate(unsigned char *at, const QDate &d) {
  put<ISC_DATE>(at, util()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                                       static_cast<unsigned>(d.day())));
}

void putTime(unsigned char *at, const QTime &t) {
  // Firebird counts fractions of a second in units of 100 microseconds, hence the factor 10: 250
  // ms goes out as 2500.
  put<ISC_TIME>(at, util()->encodeTime(static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                                       static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec()) * 10));
}

void putTimestamp(unsigned char *at, const QDateTime &dt) {
  ISC_TIMESTAMP ts;
  putDate(reinterpret_cast<unsigned char *>(&ts.timestamp_date), dt.date());
  putTime(reinterpret_cast<unsigned char *>(&ts.timestamp_time), dt.time());
  put<ISC_TIMESTAMP>(at, ts);
}

QDate getDate(const unsigned char *at) {
  unsigned y, m, d;
  util()->decodeDate(get<ISC_DATE>(at), &y, &m, &d);
  return QDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
}

QTime getTime(const unsigned char *at) {
  unsigned h, mi, s, frac;
  util()->decodeTime(get<ISC_TIME>(at), &h, &mi, &s, &frac);
  // Anything finer than a millisecond is cut off, not rounded: a fraction of 1239 gives 123 ms.
  return QTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(frac / 10));
}

QDateTime getTimestamp(const unsigned char *at) {
  const auto ts = get<ISC_TIMESTAMP>(at);
  return QDateTime(getDate(reinterpret_cast<const unsigned char *>(&ts.timestamp_date)),
                   getTime(reinterpret_cast<const unsigned char *>(&ts.timestamp_time)));
}

void putText(unsigned char *at, unsigned type, unsigned length, const std::string &bytes) {
  if (type == SQL_VARYING) {
    put<unsigned short>(at, static_cast<unsigned short>(bytes.size()));
    std::memcpy(at + 2, bytes.data(), bytes.size());
  } else {
    std::memset(at, ' ', length);
    std::memcpy(at, bytes.data(), bytes.size());
  }
}

bool putDecimal(unsigned char *at, unsigned type, int typeScale, std::int64_t unscaled, int scale) {
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      // typeScale is the negated number of decimals: 12345 at scale 2 (123.45) for a typeScale of
      // -4 becomes 1234500.
      const auto v = static_cast<std::int64_t>(rescale(unscaled, scale, -typeScale));
      if (type == SQL_SHORT)
        put<ISC_SHORT>(at, static_cast<ISC_SHORT>(v));
      else if (type == SQL_LONG)
        put<ISC_LONG>(at, static_cast<ISC_LONG>(v));
      else
        put<ISC_INT64>(at, v);
      return true;
    }
    case kSqlInt128: put<Int128>(at, rescale(unscaled, scale, -typeScale)); return true;
    default:
      // A scaled integer as the server converts it to floating point.
      return putDouble(at, type, static_cast<double>(unscaled) / static_cast<double>(pow10(scale)));
  }
}

bool putDouble(unsigned char *at, unsigned type, double value) {
  switch (type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT: put<double>(at, value); return true;
    case SQL_FLOAT: put<float>(at, static_cast<float>(value)); return true;
    default: return false;
  }
}

std::string typeName(unsigned type, int scale, unsigned length) {
  // An integer type with a scale is a NUMERIC in SQL: SQL_LONG at scale -2 reads "NUMERIC(9,2)",
  // at scale 0 "INTEGER".
  const auto numeric = [&](const char *integer, int digits) {
    if (scale == 0) return std::string(integer);
    return "NUMERIC(" + std::to_string(digits) + "," + std::to_string(-scale) + ")";
  };
  switch (type) {
    case SQL_TEXT: return "CHAR(" + std::to_string(length) + ")";
    case SQL_VARYING: return "VARCHAR(" + std::to_string(length) + ")";
    case SQL_SHORT: return numeric("SMALLINT", 4);
    case SQL_LONG: return numeric("INTEGER", 9);
    case SQL_INT64: return numeric("BIGINT", 18);
    case kSqlInt128: return numeric("INT128", 38);
    case SQL_FLOAT: return "FLOAT";
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return "DOUBLE PRECISION";
    case SQL_TYPE_DATE: return "DATE";
    case SQL_TYPE_TIME: return "TIME";
    case SQL_TIMESTAMP: return "TIMESTAMP";
    case SQL_BOOLEAN: return "BOOLEAN";
    case SQL_BLOB: return "BLOB";
    case kSqlDec16: return "DECFLOAT(16)";
    case kSqlDec34: return "DECFLOAT(34)";
    case kSqlTimeTz:
    case kSqlTimeTzEx: return "TIME WITH TIME ZONE";
    case kSqlTimestampTz:
    case kSqlTimestampTzEx: return "TIMESTAMP WITH TIME ZONE";
    default: return "tipo " + std::to_string(type);
  }
}

__int128 getInt128(const unsigned char *at) { return get<__int128>(at); }

namespace {

// The three digits (0 to 999) of a densely packed decimal declet (IEEE 754-2008, 3.5.2).
unsigned declet(unsigned d) {
  const auto bit = [d](int i) { return (d >> i) & 1u; };
  const unsigned pqr = (d >> 7) & 7u, stu = (d >> 4) & 7u, wxy = d & 7u;
  const unsigned p = bit(9), q = bit(8), r = bit(7), s = bit(6), t = bit(5), u = bit(4), y = bit(0);
  unsigned d2, d1, d0;
  // With bit 3 clear, the digits are 0 to 7 and stand as plain 3-bit groups: 0x0A3 is 001 010 0
  // 011, so 123. With it set, the switches find which digits are 8 or 9; such a digit keeps only
  // its lowest bit.
  if (!bit(3)) {
    d2 = pqr, d1 = stu, d0 = wxy;
  } else {
    switch ((d >> 1) & 3u) {  // w x
      case 0: d2 = pqr, d1 = stu, d0 = 8 + y; break;
      case 1: d2 = pqr, d1 = 8 + u, d0 = 4 * s + 2 * t + y; break;
      case 2: d2 = 8 + r, d1 = stu, d0 = 4 * p + 2 * q + y; break;
      default:
        switch ((d >> 5) & 3u) {  // s t
          case 0: d2 = 8 + r, d1 = 8 + u, d0 = 4 * p + 2 * q + y; break;
          case 1: d2 = 8 + r, d1 = 4 * p + 2 * q + u, d0 = 8 + y; break;
          case 2: d2 = pqr, d1 = 8 + u, d0 = 8 + y; break;
          // p and q are ignored here, so 0x3FF and 0x0FF both give 999.
          default: d2 = 8 + r, d1 = 8 + u, d0 = 8 + y; break;
        }
    }
  }
  return d2 * 100 + d1 * 10 + d0;
}

}  // namespace

// From the top, the word holds a sign bit, 5 combination bits, the exponent's lower bits and the
// declets. In the decimal64 0x22300000000000A3 the combination is 01000, so exponentHigh is 1 and
// the leading digit 0; the continuation is 140, and 256 + 140 - 398 = -2. The last declet is 123,
// so the value is 123 × 10^-2, or 1.23.
DecFloat getDecFloat(const unsigned char *at, unsigned bytes) {
  using U128 = unsigned __int128;
  const bool wide = bytes == 16;
  U128 w = 0;
  if (wide) {
    w = get<U128>(at);
  } else {
    w = get<std::uint64_t>(at);
  }
  const int bits = wide ? 128 : 64;
  const int exponentBits = wide ? 12 : 8, declets = wide ? 11 : 5, bias = wide ? 6176 : 398;
  DecFloat v;
  v.negative = ((w >> (bits - 1)) & 1u) != 0;
  const unsigned combination = static_cast<unsigned>((w >> (bits - 6)) & 0x1Fu);
  // Infinity and NaN are sorted out first, because their top two bits are 11 too and the split
  // below would take them for a number.
  if (combination == 0x1E) {
    v.kind = DecFloat::Kind::Infinity;
    return v;
  }
  if (combination == 0x1F) {
    v.kind = ((w >> (bits - 7)) & 1u) ? DecFloat::Kind::SignalingNaN : DecFloat::Kind::NaN;
    return v;
  }
  unsigned exponentHigh, leading;
  // A leading 8 or 9 does not fit in three bits, so 11 on top marks it: 11011 gives exponentHigh 1
  // and digit 9.
  if ((combination >> 3) == 3) {
    exponentHigh = (combination >> 1) & 3u;
    leading = 8 + (combination & 1u);
  } else {
    exponentHigh = combination >> 3;
    leading = combination & 7u;
  }
  const unsigned continuation = static_cast<unsigned>((w >> (bits - 6 - exponentBits)) & ((1u << exponentBits) - 1u));
  v.exponent = static_cast<int>((exponentHigh << exponentBits) | continuation) - bias;
  Int128 c = leading;
  for (int k = declets - 1; k >= 0; --k) c = c * 1000 + declet(static_cast<unsigned>((w >> (10 * k)) & 0x3FFu));
  v.coefficient = c;
  return v;
}

}  // namespace plat::fb
