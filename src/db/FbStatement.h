#pragma once
// Private to the data layer: one statement run on an attachment inside a transaction,
// with its named parameters bound, and the fetch of a whole result into a Dataset.

#include <QString>
#include <cstdint>
#include <functional>

#include "dataset/Dataset.h"
#include "base/SqlParams.h"

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace plat {
class Row;
}

namespace plat::fb {

// Runs a statement that returns no rows. Throws DbError.
// The rows the statement changed (0 for a statement given no values).
std::uint64_t execute(Firebird::IAttachment *att, Firebird::ITransaction *tra, const QString &sql,
                      const SqlParamValues &params);

// Runs a query and fetches every row. Throws DbError.
Dataset fetchAll(Firebird::IAttachment *att, Firebird::ITransaction *tra, const QString &sql,
                 const SqlParamValues &params);

// Runs a query and hands each row to `handler` as it is fetched. Throws DbError.
void forEachRow(Firebird::IAttachment *att, Firebird::ITransaction *tra, const QString &sql,
                const SqlParamValues &params, const std::function<void(const Row &)> &handler);

// The server's plan for a statement, prepared and never run (its parameters are left
// unbound): "PLAN …", one line per query of the statement. Throws DbError.
QString plan(Firebird::IAttachment *att, Firebird::ITransaction *tra, const QString &sql, const SqlParamValues &params);

}  // namespace plat::fb
