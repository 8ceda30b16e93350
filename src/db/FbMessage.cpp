/*
 * Encodes Qt values into Firebird message buffers and decodes them back, at addresses the caller
 * has worked out from the message metadata. Dates and times are converted by the client's IUtil,
 * and bytes move by memcpy, so an address needs no particular alignment. The put functions here
 * write the value alone; the null flag is a separate step, putNull.
 */
#include "db/FbMessage.h"

#include "base/Decimal.h"

namespace plat::fb {

void putDate(unsigned char *at, const QDate &d) {
  put<ISC_DATE>(at, util()->encodeDate(static_cast<unsigned>(d.year()), static_cast<unsigned>(d.month()),
                                       static_cast<unsigned>(d.day())));
}

void putTime(unsigned char *at, const QTime &t) {
  // Firebird counts fractions of a second in ten-thousandths: 250 ms goes out as 2500, and getTime
  // divides by 10 again, dropping anything finer than a millisecond.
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
    // Blanks first, then the text over them: "AB" in a field of 5 bytes ends as "AB" and three
    // blanks.
    std::memset(at, ' ', length);
    std::memcpy(at, bytes.data(), bytes.size());
  }
}

bool putDecimal(unsigned char *at, unsigned type, int typeScale, std::int64_t unscaled, int scale) {
  switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      // Firebird's scale is negated to get a count of decimals: 12345 at scale 3 (12.345) into a
      // type of scale -2 is stored as 1235.
      const auto v = static_cast<std::int64_t>(rescale(unscaled, scale, -typeScale));
      if (type == SQL_SHORT)
        put<ISC_SHORT>(at, static_cast<ISC_SHORT>(v));
      else if (type == SQL_LONG)
        put<ISC_LONG>(at, static_cast<ISC_LONG>(v));
      else
        put<ISC_INT64>(at, v);
      return true;
    }
    // putDouble refuses types that are not floating point, so its result serves as the answer here
    // too.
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

}  // namespace plat::fb
