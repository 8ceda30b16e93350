#pragma once
// The recalculation of one health unit's stock: ESTOQUE (per product), LOTE_UNIDADE (per
// product and batch) and ESTOQUE_DIARIO (per product and day) rebuilt from the movement
// lines of ITENS and REQUISICAO.
//
// TDMEstoque's constructor runs the whole job on the calling thread, phase after phase:
//   1. Iniciar          reset: create missing rows, zero the totals, placeholder batches
//   2. CarregaTemp      load the unit's entry, exit and priced-entry totals
//   3. AtualizaEstoque  add them back product by product from worker threads
//   4. AtualizaDiario   rebuild the daily rows, entry values to three decimals
// and returns when the job has ended, or throws the error of the first phase that
// failed (the later phases do not run). Products whose apply was rolled back do not
// stop the job: every product and the snapshot still run, and then the job throws an
// EstoqueError that counts them, names the first and gives its database error. Work
// that a phase committed stays committed.
//
// Each phase and each of its tasks opens a connection of its own from a copy of
// Params._Conexao; nothing here touches the main connection.

#include <QObject>
#include <QString>
#include <QTime>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace plat {
class Connection;
class ConnectionParams;
class Dataset;
}  // namespace plat

// The job record handed from the runner to the job. It does not own the parameter set:
// the database module does, and it must stay unchanged while the job runs.
struct pDMEstoque {
  const plat::ConnectionParams *_Conexao = nullptr;
  QString _Acao;
  QString _Login;
  std::int32_t _Ano = 0;
  std::int32_t _Unidade = 0;
};

// The job's error for a phase whose work ran but did not all apply (products rolled
// back); the aggregate error of the task groups is plat::AggregateError.
class EstoqueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFalhasAplicacao;

// An optional observer told the name and duration of each phase as it ends (the bench
// sets one; the worker does not). Set it before a job starts, never during one.
using TObservadorFase = std::function<void(const char *fase, std::chrono::steady_clock::duration duracao)>;
void DefineObservadorFase(TObservadorFase observador);

class TDMEstoque : public QObject {
  Q_OBJECT

 public:
  // Runs the job to its end; throws the error of the first phase that fails.
  TDMEstoque(QObject *AOwner, pDMEstoque vParams);
  ~TDMEstoque() override;

  QTime Iniciou;
  pDMEstoque Params;

  void Iniciar();
  void CarregaTemp();
  void AtualizaEstoque();
  void AtualizaDiario();

  // Runs `sql` on `query`'s connection and hands the whole result to `memoria`, left on
  // its first row. Throws plat::DbError.
  static void AbreConsulta(plat::Connection &query, const QString &sql, plat::Dataset &memoria);

 private:
  QString Unidade() const { return QString::number(Params._Unidade); }

  std::shared_ptr<TFalhasAplicacao> falhas_;  // products the apply rolled back
};
