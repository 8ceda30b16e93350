#pragma once
// The job record of a stock recalculation of `unidade` on a test database, for the
// tests that run the job in their own process.

#include "stock/uDMEstoque.h"
#include "support/TestDatabase.h"

namespace testing_support {

inline pDMEstoque trabalho(const TestDatabase &db, int unidade = 1) {
  pDMEstoque p;
  p._Conexao = db.params();
  p._Login = QStringLiteral("maria");
  p._Unidade = unidade;
  return p;
}

}  // namespace testing_support
