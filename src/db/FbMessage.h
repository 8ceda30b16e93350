#pragma once
// Private to the data layer: the one codec of Firebird message buffers, and the one
// guard of Firebird handles. Every value the data layer binds is written here, and
// every value it reads is read here, so a type is encoded and decoded one way only.

#include <firebird/Interface.h>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "db/FbApi.h"

namespace plat::fb {

// How a handle ends: a statement is freed, a cursor or a blob closed, which ends the
// server's object too and disposes of the interface.
inline void end(Status &st, Firebird::IStatement *p) { p->free(st.get()); }
inline void end(Status &st, Firebird::IResultSet *p) { p->close(st.get()); }
inline void end(Status &st, Firebird::IBlob *p) { p->close(st.get()); }

// Owns one Firebird handle. On its way out the handle is ended as above when it has
// such an end, and released when it has none or the end threw (the server's object
// then goes with the attachment). Never throws. Moves, never copies.
template <class T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T *p) : p_(p) {}
  ~Handle() { reset(); }
  Handle(Handle &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handle &operator=(Handle &&o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;

  T *get() const { return p_; }
  T *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void reset(T *p = nullptr) {
    T *old = std::exchange(p_, p);
    if (!old) return;
    if constexpr (requires(Status & st) { end(st, old); }) {
      Status st;
      try {
        end(st, old);
        return;
      } catch (const Firebird::FbException &) {
      }
    }
    old->release();
  }

 private:
  T *p_ = nullptr;
};

template <class T>
void put(unsigned char *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <class T>
T get(const unsigned char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The type numbers Firebird 4 added, for a client whose headers predate them (Debian
// 12's firebird-dev is Firebird 3's).
inline constexpr unsigned kSqlInt128 = 32752;         // NUMERIC/DECIMAL of 19 to 38 digits, INT128
inline constexpr unsigned kSqlDec16 = 32760;          // DECFLOAT(16)
inline constexpr unsigned kSqlDec34 = 32762;          // DECFLOAT(34)
inline constexpr unsigned kSqlTimeTz = 32756;         // TIME WITH TIME ZONE
inline constexpr unsigned kSqlTimestampTz = 32754;    // TIMESTAMP WITH TIME ZONE
inline constexpr unsigned kSqlTimeTzEx = 32750;       // the same with the zone's offset
inline constexpr unsigned kSqlTimestampTzEx = 32748;  // the same with the zone's offset

// A column's type as SQL names it, for messages: "NUMERIC(38,4)", "DECFLOAT(34)",
// "TIMESTAMP WITH TIME ZONE"; "tipo N" for a number this layer does not know.
std::string typeName(unsigned type, int scale, unsigned length);

// An INT128 (16 bytes, two's complement, in the machine's byte order, as a Firebird 4
// client hands it over).
__int128 getInt128(const unsigned char *at);

// A DECFLOAT as a Firebird 4 client hands it over: an IEEE 754 decimal64 (8 bytes) or
// decimal128 (16 bytes) in densely packed decimal, in the machine's byte order. A finite
// value is (-1)^negative × coefficient × 10^exponent, exactly.
struct DecFloat {
  enum class Kind { Finite, Infinity, NaN, SignalingNaN };
  Kind kind = Kind::Finite;
  bool negative = false;
  __int128 coefficient = 0;  // up to 34 digits
  int exponent = 0;
};
DecFloat getDecFloat(const unsigned char *at, unsigned bytes);

// Sets the null flag of a parameter or reads a column's.
inline void putNull(unsigned char *flag, bool isNull) { put<short>(flag, isNull ? -1 : 0); }
inline bool isNull(const unsigned char *flag) { return get<short>(flag) != 0; }

void putDate(unsigned char *at, const QDate &d);
void putTime(unsigned char *at, const QTime &t);
void putTimestamp(unsigned char *at, const QDateTime &dt);
QDate getDate(const unsigned char *at);
QTime getTime(const unsigned char *at);
QDateTime getTimestamp(const unsigned char *at);

// Text bytes into a parameter of `type` (SQL_VARYING: length word and bytes; SQL_TEXT:
// `length` bytes, padded with blanks). The caller checks that they fit.
void putText(unsigned char *at, unsigned type, unsigned length, const std::string &bytes);

// An exact decimal (`unscaled` times 10^-scale) into a numeric parameter: an integer
// type of `typeScale` decimals (Firebird's negative scale), rounded half away from zero
// as the server rounds a value assigned to such a column, or a floating-point type.
// False, writing nothing, for any other type.
bool putDecimal(unsigned char *at, unsigned type, int typeScale, std::int64_t unscaled, int scale);
// A double into a floating-point parameter; false for any other type.
bool putDouble(unsigned char *at, unsigned type, double value);

}  // namespace plat::fb
