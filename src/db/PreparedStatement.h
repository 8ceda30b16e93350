#pragma once
// A statement prepared once on a connection and run many times with bound values: the
// server parses it once, and no value is ever written into SQL text.
//
// The statement takes "?" placeholders. Each parameter has the type the server gives
// it (for "SET QUAN1 = ?" the column's own type); values are converted to that type
// when they are set. A text longer than its parameter is refused, never cut.
//
// Thread rule: it belongs to the connection's thread; the connection must outlive it.
// RAII: the destructor frees the server's statement and never throws.

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QDate;

namespace plat {

class Connection;

class PreparedStatement {
 public:
  // Prepares `sql` on `conn` (opening it when closed), in its open transaction or in
  // one of its own. Throws DbError.
  PreparedStatement(Connection &conn, const QString &sql);
  ~PreparedStatement();
  PreparedStatement(const PreparedStatement &) = delete;
  PreparedStatement &operator=(const PreparedStatement &) = delete;

  // The decimal scale of a parameter the server takes as a scaled integer (4 for a
  // NUMERIC(15,4) column, 0 for an INTEGER); empty for a floating-point parameter and
  // for any other type.
  std::optional<int> scaleOf(int i) const;

  void setNull(int i);
  // An exact decimal: `unscaled` times 10^-scale, rounded half away from zero to the
  // parameter's scale when it has fewer decimals. Throws DbError when the parameter is
  // not numeric.
  void setDecimal(int i, std::int64_t unscaled, int scale);
  void setDouble(int i, double value);
  void setText(int i, const QString &value);
  void setDate(int i, const QDate &value);

  // Runs the statement with the values set so far, in the connection's open
  // transaction, or in one of its own committed at once. Values stay set. Throws DbError.
  void execute();
  // The same for a statement with a RETURNING clause that changes at most one row
  // ("UPDATE ... WHERE <key> RETURNING <a column that is never null>"): whether it
  // changed one. The answer comes with the statement's own reply, without a second
  // exchange with the server.
  bool executeReturning();

 private:
  struct Impl;
  Connection &conn_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
