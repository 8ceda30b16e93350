#pragma once
// The recalculation of one health unit's stock: ESTOQUE (per product), LOTE_UNIDADE (per
// product and batch) and ESTOQUE_DIARIO (per product and day) rebuilt from the movement
// lines of ITENS and REQUISICAO.
//
// TDMEstoque's constructor runs the whole job on the calling thread, phase after phase:
//   1. Iniciar          reset: read the stored rows and start the loads of the unit's
//                       entry, exit and priced-entry totals on the pool; list the
//                       missing rows, placeholder batch codes
//   2. CarregaTemp      wait for those loads to end, and join them into one movement
//   3. AtualizaEstoque  rebuild each product's rows (created where missing) in a
//                       transaction of its own
//   4. AtualizaDiario   rebuild the daily rows, entry values to three decimals
// The daily rows do not depend on the totals: they are compared and written in a
// snapshot transaction of their own while phases 1 to 3 run, and committed only once
// those have ended. The constructor returns when the job has ended, or throws the error
// of the first phase that failed (the later phases do not run, and the daily rows are
// rolled back). Each product's rows are rebuilt together in one transaction, so at
// every moment a product's totals are those from before the job or those after it; a
// product whose apply fails keeps its old totals (or stays without rows).
// Failed products do not stop the job: every product and the snapshot still run, and
// then the job throws an EstoqueError that counts them, names the first and gives its
// error. Work that a phase committed stays committed.
//
// One job per unit and database at a time (TTravaUnidade): a second one is refused
// before it changes anything. Every transaction of the job waits for a locked row at
// most the parameter set's LockTimeout.
//
// Beside a working unit: the launching system records each movement line and adds it to
// the product's ESTOQUE and LOTE_UNIDADE rows in one transaction. The job reads the
// stored rows' record versions before it loads the movement, reads each product's rows
// again when it applies it, and writes them only while they still hold the versions
// first read, without waiting for a held row. A product that received a movement
// meanwhile, or whose rows another transaction holds, is rebuilt again at the end (see
// Refaz): from its own rows and lines, read by its code without any lock. Only rows
// whose values differ are written, and every changed value is said to the control's
// TRegistroMudancas (and its changes file). No step holds a row a dispensing needs for
// longer than a short run of writes.
//
// Each phase and each of its tasks opens a connection of its own from a copy of
// Params._Conexao.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTime>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Error.h"
#include "base/TaskPool.h"
#include "db/ConnectionParams.h"
#include "stock/control/Controle.h"
#include "stock/unit/Colunas.h"
#include "stock/unit/SoProdutos.h"

class TAplicador;
struct TCriacoes;
class TCarimbos;
class TMovimento;
class TTravaUnidade;
namespace plat {
class Connection;
}

// The job record handed from the runner to the job, by value.
struct pDMEstoque {
  plat::ConnectionParams _Conexao;  // every connection of the job is made from a copy
  QString _Login;
  std::int32_t _Ano = 0;
  std::int32_t _Unidade = 0;
  QString _PastaMudancas;  // where the changes file goes; empty: none
  // The unit's guard, when the caller took it first (the runner does, before it writes
  // INICIOU: a refused job writes no row); null: the job takes its own.
  std::shared_ptr<TTravaUnidade> _Trava;
};

// The job's own errors: products that could not be applied (Refused), a row locked past
// the lock timeout in a reset or snapshot step (LockTimeout), a stop request
// (Cancelled).
class EstoqueError : public plat::Error {
 public:
  explicit EstoqueError(const std::string &message, plat::ErrorKind kind = plat::ErrorKind::Refused)
      : plat::Error(kind, message) {}
};

class TDMEstoque : public QObject {
  Q_OBJECT

 public:
  // Runs the job to its end; throws the error of the first phase that fails. `controle`
  // (may be null) receives the phases, progress and failures, and may ask for a stop;
  // it must outlive the call.
  TDMEstoque(QObject *AOwner, pDMEstoque vParams, TControleJob *controle = nullptr);
  ~TDMEstoque() override;

  pDMEstoque Params;

  // Iniciar and CarregaTemp, made again from the start after a server that went away
  // during them came back.
  void LeUnidade();
  void Iniciar();
  void CarregaTemp();
  void AtualizaEstoque();
  void AtualizaDiario();

 private:
  // The whole job, phase after phase (the constructor's one call).
  void Trabalha();
  template <class Fase>
  void Executa(const char *nome, Fase &&fase);
  void VerificaParada() const;
  // Rebuilds `produtos` again, round after round, until each is written or fails, or
  // URE_LOCK_TIMEOUT has passed since the redo began. A round reads its products by
  // their codes in a read-only snapshot, holding no lock, and writes what differs under
  // the rows' versions read; a product changed meanwhile goes to the next round. A
  // product whose rows another transaction holds is then taken alone: its rows locked,
  // waiting for the holder (only as long as the bound has left), and read and written
  // under that lock at once.
  void Refaz(std::vector<QString> produtos);
  struct TRodada {
    std::vector<QString> mudaram, retidos;
    // The server went away during the round and came back: the applier's attachment is
    // gone, and `mudaram` holds every product the round had not settled.
    bool perdeuConexao = false;
  };
  // One round of Refaz: `espera` 0, in a snapshot without locks; else with the products'
  // rows locked first, waiting for them at most `espera` seconds. Returns the products
  // to rebuild again. Products that fail are said to the control; a round that cannot
  // be kept fails all of its products.
  TRodada RodadaRefaz(TAplicador &aplicador, const std::vector<QString> &produtos, int espera);
  // A round's steps. The rows and movement of `produtos`, read in the connection's open
  // transaction, their lines as acessoLinhas_ says (MaxPorLeitura products a statement):
  struct TLidos;
  void LeProdutos(plat::Connection &conn, const std::vector<QString> &produtos, TLidos &lidos);
  // Their rows locked in a new run, waiting at most `espera` seconds: false when still
  // held (the run is then rolled back).
  bool TravaProdutos(TAplicador &aplicador, const std::vector<QString> &produtos, int espera);
  // How far the writes got: the products before `proximo` are settled or in the open
  // run; `resolvido`, the one at `proximo` too.
  struct TAndamento {
    std::size_t proximo = 0;
    bool resolvido = false;
  };
  // Each plan written under the rows' versions read, in short runs; what changed or is
  // held meanwhile goes to `resto`.
  void EscreveRodada(TAplicador &aplicador, const std::vector<QString> &produtos, const TLidos &lidos, TRodada &resto,
                     TAndamento &andamento);
  // The round stopped on `e`: a stop is thrown on; a server that went away and came
  // back gives back what the round had not settled, to be done again (perdeuConexao);
  // otherwise that fails with `e`.
  TRodada FalhaRodada(const std::exception &e, TAplicador &aplicador, const std::vector<QString> &produtos,
                      const TRodada &resto, const TAndamento &andamento);
  // On the daily rows' connection, once their transaction has committed.
  void ArredondaValores(plat::Connection &conn);
  struct TDiarioEmCurso;
  void LeDiario();  // on a task of the pool, while the other phases run: compares and writes

  TControleJob proprio_;  // used when the caller gives none
  TControleJob *controle_;
  TColunas colunas_;
  // How the redo meets a few products' lines, read from the catalog when the redo starts.
  TAcessoLinhas acessoLinhas_ = TAcessoLinhas::PeloCodigo;
  std::unique_ptr<TMovimento> movimento_;
  // The movement's loads, started by Iniciar once the stored rows are read and run
  // beside the reset (which changes neither the movement nor the stock rows);
  // CarregaTemp waits for them. They
  // are waited for before movimento_ goes, on every path.
  struct TCargas {
    std::vector<plat::TaskRef> tarefas;
    ~TCargas() {
      for (const auto &t : tarefas) t->wait();
    }
  } cargas_;
  std::unique_ptr<TCarimbos> inicio_;    // the rows as read before the movement
  std::unique_ptr<TCriacoes> criacoes_;  // the rows the unit misses, created by the apply
  std::unique_ptr<TDiarioEmCurso> diario_;
};
