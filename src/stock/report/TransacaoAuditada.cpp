/*
 * Starts a transaction while the members are initialised, and uses aberta_ so that commit(),
 * rollback() and the destructor do not end it twice.
 */
#include "stock/report/TransacaoAuditada.h"

namespace {

std::int64_t Inicia(plat::Connection &conn, plat::TransactionMode mode, int espera, TTransacaoAuditada::Numero numero) {
  conn.startTransaction(mode, espera);
  // A constructor that throws never reaches its destructor, so a failed number read is rolled back
  // here.
  try {
    return numero == TTransacaoAuditada::Numero::Nenhum ? 0 : conn.transactionNumber();
  } catch (...) {
    try {
      conn.rollback();
    } catch (const std::exception &) {
    }
    throw;
  }
}

}  // namespace

TTransacaoAuditada::TTransacaoAuditada(plat::Connection &conn, TRegistroMudancas &registro, plat::TransactionMode mode,
                                       int espera, Numero numero)
    : conn_(conn), mudancas_(registro, Inicia(conn, mode, espera, numero)) {}

TTransacaoAuditada::~TTransacaoAuditada() { rollback(); }

void TTransacaoAuditada::commit() {
  try {
    mudancas_.Entrega();
    conn_.commit();
  } catch (...) {
    rollback();
    throw;
  }
  // Cleared before the confirmation: should that throw, the destructor leaves the committed
  // transaction alone.
  aberta_ = false;
  mudancas_.Confirmada();
}

void TTransacaoAuditada::rollback() {
  if (!aberta_) return;
  // Cleared first, so a rollback that throws is not tried again.
  aberta_ = false;
  try {
    conn_.rollback();
  } catch (const std::exception &) {
    // The attachment is gone or the rollback failed: the server drops the transaction.
  }
}
