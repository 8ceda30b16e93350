#pragma once
// TTransacaoAuditada: one database transaction together with the lines of what it
// changes (TRegistroMudancas::Transacao). It is the one place where the changes file's
// rule is carried out, in this order:
//   1. the held lines go to the file, flushed (a file that refuses them: nothing commits);
//   2. the database commits;
//   3. the lines are confirmed and counted.
// A commit the database refuses leaves the lines written and unconfirmed, and the
// transaction is rolled back. Destroyed without commit(): rolled back, nothing written
// or counted. The check's read-only snapshot uses it without a number (Numero::Nenhum):
// its report lines carry no transaction and get no confirmation.
//
// Thread rule: one thread at a time, the connection's.

#include "db/Connection.h"
#include "stock/report/Mudancas.h"

class TTransacaoAuditada {
 public:
  enum class Numero { DaTransacao, Nenhum };
  // Starts a transaction of `mode` on `conn` (waiting on locks for at most `espera`
  // seconds when positive, else the connection's own bound). Throws plat::DbError.
  TTransacaoAuditada(plat::Connection &conn, TRegistroMudancas &registro, plat::TransactionMode mode, int espera = 0,
                     Numero numero = Numero::DaTransacao);
  ~TTransacaoAuditada();
  TTransacaoAuditada(const TTransacaoAuditada &) = delete;
  TTransacaoAuditada &operator=(const TTransacaoAuditada &) = delete;

  // What the transaction changes, held until commit().
  TRegistroMudancas::Transacao &mudancas() { return mudancas_; }
  // Lines written, database committed, lines confirmed. Throws the file's plat::Error
  // (nothing committed) or the commit's plat::DbError (lines unconfirmed); either way
  // the transaction is rolled back.
  void commit();
  // Rolls back now, if still open; never throws.
  void rollback();

 private:
  plat::Connection &conn_;
  TRegistroMudancas::Transacao mudancas_;
  bool aberta_ = true;
};
