#pragma once
// What the stock tests share: generated units, the stored rows as text, the worker as a
// process, and a client of the launching system that records movements as it does.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "support/TestDatabase.h"

namespace testing_support::estoque {

// A unit of `produtos` products from the bench's movement generator, as unit 1.
void loadGenerated(TestDatabase &db, int produtos, int linhas);
// The rows the recalculation writes for the unit, as text: equal texts are equal totals.
QString stockRows(TestDatabase &db, int unidade = 10);
QString readFile(const QString &path);

// A process's end: its exit status (-1: it crashed or was killed) and standard error.
struct Fim {
  int status = -1;
  QString err;
};
// Waits for `p` to end (five minutes at most).
Fim espera(QProcess &p);

// A write held on the server, so that a test acts while a process is, for sure, inside a
// statement: a trigger BEFORE `evento` on `tabela` (UPDATE, INSERT OR UPDATE) that, the
// first time `condicao` holds, marks MARCA (in an autonomous transaction) and spins
// until G_LIBERA is raised. retida() says the write is there; liberaRetencao() lets it go.
void retemEscrita(TestDatabase &db, const QString &tabela, const QString &evento, const QString &condicao);
// The same for the first ESTOQUE insert, held in a wait the server takes no cancel in
// while it answers every other connection: its trigger reads from `fonteSurda`, an
// external data source that never answers (a relay silenced beforehand). retida() says
// the insert is there; the wait ends when the source closes.
void retemInsercaoSurda(TestDatabase &db, const QString &fonteSurda);
bool retida(TestDatabase &db);
void liberaRetencao(TestDatabase &db);

// The attachments to `db` other than the test's own: a killed worker's state is final
// only once the server has dropped its attachments (a commit it had sent may still land).
int attachmentsOf(TestDatabase &db);

// The lines of a changes file (or of a check's report), header dropped: the value
// lines without their transaction column, the transactions the file confirms, and the
// value lines whose transaction it does not confirm.
struct Mudancas {
  QStringList valores;
  std::set<qlonglong> confirmadas;
  QStringList semConfirmacao;
};
Mudancas leMudancas(QStringList linhas);

// Starts build/urederer on a package for `unidade` of `db` (lock timeout 300 s unless
// `env` says otherwise); `env` is added to the test's own environment. `conexao`, when
// given, is the package's connection string (another way to the same database).
void startWorker(QProcess &p, TestDatabase &db, int unidade, const QProcessEnvironment &env = {},
                 const QString &conexao = {});

// Starts the worker on unit `unidade` of `db` with its first ESTOQUE insert held on the
// server (retemEscrita), and says whether the insert was reached within a minute: a test
// then acts while the job is, for sure, inside the apply's first write.
bool startWorkerHeldAtFirstInsert(QProcess &p, TestDatabase &db, int unidade);

// Polls `condition` every 20 ms until it holds or `limit` passes; says which.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Drifts a unit 1 whose totals are exact (generated with at least 12 products), one
// value or row of each kind: a product total, a batch total, a daily value, a daily row
// missing, a daily row too many, a missing ESTOQUE row, a line without a batch code.
// Returns the CSV lines (without the header) that say exactly that drift: table, unit,
// product, batch, date, column, stored, recalculated.
QStringList aplicaDesvioConhecido(TestDatabase &db);

// A client of the launching system on a connection of its own: each movement one
// transaction that inserts the line into ITENS and adds its quantity to the product's
// ESTOQUE and LOTE_UNIDADE rows. Entries and exits alternate (no price, so the average
// prices stay as they are), over the products "0000000" to `produtos` - 1 of unit 1, on
// requisitions of its own. An update conflict (the job holding the rows) is retried.
// `criaLinhas`: a row the product lacks is created with the movement's quantity (MERGE),
// and a key taken meanwhile (the job created the row) is retried too.
class Farmacia {
 public:
  Farmacia(TestDatabase &db, int produtos, int primeiroNumero, bool criaLinhas = false);
  // Records one movement; false when the database refused it (it is then not recorded).
  bool Registra();
  int Registrados() const { return registrados_; }
  // The transactions it committed.
  const std::vector<qlonglong> &Transacoes() const { return transacoes_; }

 private:
  std::unique_ptr<plat::Connection> conn_;
  int produtos_;
  int numero_;
  bool criaLinhas_;
  int item_ = 0;
  int registrados_ = 0;
  std::vector<qlonglong> transacoes_;
};

}  // namespace testing_support::estoque
