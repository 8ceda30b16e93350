#pragma once
// TControleJob: what the runner and the job share while a job runs. The runner reads
// the phase and the products done to show progress, asks for a stop; the job reports
// its phases, its products and its failures here, and looks at the stop request before
// each product and each phase.
//
// Thread rule: every member may be called from any thread. Parar() blocks the calling
// thread while the watched statements end (at most `limite`).

#include <QString>
#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "stock/report/Mudancas.h"

namespace plat {
class Connection;
class ConnectionParams;
class SilenceListener;
}  // namespace plat

struct TFalhaProduto {
  QString produto;
  QString erro;
};

struct TTempoFase {
  QString fase;
  std::chrono::steady_clock::duration duracao;
};

class TControleJob {
 public:
  // Listens for a database server held silent (db/Connection.h): the job then stops as
  // on a stop request, and ends with that cause (Causa()).
  TControleJob();
  ~TControleJob();
  TControleJob(const TControleJob &) = delete;
  TControleJob &operator=(const TControleJob &) = delete;

  // A stop request: no new product or phase starts. Then waits, at most `limite`, for
  // the watched connections to go idle, cancelling each statement that has been on the
  // server for half a second (a lock wait, a long step), and cutting one that a cancel
  // did not end within a second more (a server that does not answer).
  void Parar(std::chrono::milliseconds limite = std::chrono::seconds(10));
  bool Parando() const { return parar_.load(); }
  // Why the job stops on its own (a server that stopped answering); empty for a stop
  // request.
  QString Causa() const;

  void InicioFase(const QString &fase);
  void FimFase(std::chrono::steady_clock::duration duracao);
  void DefineTotal(int produtos);
  void ProdutosAplicados(int quantos);
  void ProdutoFalhou(const QString &produto, const QString &erro);
  // Products a stop leaves unreached, from `inicio` to `fim`: they keep their old totals.
  // After a stop request nothing is said of them (the job says it stopped); after the
  // job stopped on its own (Causa()), each is a failed product with that cause, so that
  // the summary accounts for every product.
  void NaoAlcancados(const QString *inicio, const QString *fim);
  void NaoAlcancados(const std::vector<QString> &produtos) {
    NaoAlcancados(produtos.data(), produtos.data() + produtos.size());
  }
  // The server went away (an attachment lost, or a login that could not reach it): a
  // pause, not the end. Waits, trying a login with `params` every quarter of a second
  // (a refused login answers at once), until one succeeds (true), the job's bound
  // (params' serverReturn) has passed since the server was first found away (false,
  // and from then on every call answers false at once), or a stop is asked (false). A
  // bound of 0 answers false at once: no wait, and nothing written again.
  // One thread tries at a time; the others wait for its answer and make no login of
  // their own. Once the server is back, the function given to AoVoltar runs before any
  // thread goes on; when it throws, the job stops with its message as the cause.
  // `perda` is the error that found the server away: one this program's watchdog caused
  // (a call given up for the server's silence) is no restart, and answers false at once.
  bool AguardaServidor(const plat::ConnectionParams &params, const std::exception &perda);
  void AoVoltar(std::function<void()> f);  // before the phases start
  struct Ausencia {
    std::chrono::steady_clock::duration tempo{};  // summed over every absence
    int vezes = 0;
    bool voltou = true;  // false: the last one outlasted the bound
  };
  Ausencia Ausencias() const;
  // Products whose transaction went with the server, handed to the redo to be written
  // again under their rows' versions.
  void ProdutosReaplicados(int quantos) { reaplicados_.fetch_add(quantos); }
  int Reaplicados() const { return reaplicados_.load(); }
  // Products rebuilt again because their rows changed while the job ran.
  void ProdutosRefeitos(int quantos) { refeitos_.fetch_add(quantos); }
  int Refeitos() const { return refeitos_.load(); }
  // The job waited `quanto` for other transactions to let go of `produtos`' rows.
  void EsperouRetidos(std::chrono::steady_clock::duration quanto, const std::vector<QString> &produtos);
  struct Espera {
    std::chrono::steady_clock::duration tempo{};
    int produtos = 0;  // distinct products waited for
  };
  Espera Esperas() const;

  struct Estado {
    QString fase;  // empty before the first phase
    int aplicados = 0, falhas = 0, total = 0;
  };
  Estado Agora() const;
  std::vector<TFalhaProduto> Falhas() const;
  std::vector<TTempoFase> Tempos() const;

  // What the job changed, per table, and its changes file. Counts only until the job
  // names a file (before its first phase).
  TRegistroMudancas &Mudancas() { return *mudancas_; }
  const TRegistroMudancas &Mudancas() const { return *mudancas_; }
  void DefineMudancas(std::unique_ptr<TRegistroMudancas> registro) { mudancas_ = std::move(registro); }

  // While it lives, a stop request cancels the statement running on `conn`.
  class Vigia {
   public:
    Vigia(TControleJob *controle, plat::Connection &conn);
    ~Vigia();
    Vigia(const Vigia &) = delete;
    Vigia &operator=(const Vigia &) = delete;

   private:
    TControleJob *controle_;
    plat::Connection *conn_;
  };

 private:
  std::atomic<bool> parar_{false};
  mutable std::mutex mutex_;
  mutable std::mutex causaMutex_;  // alone: the watchdog's thread takes it, also under Parar()
  QString causa_;                  // guarded by causaMutex_
  QString fase_;                   // guarded by mutex_
  int total_ = 0;                  // guarded by mutex_
  std::atomic<int> aplicados_{0};
  std::atomic<int> refeitos_{0};
  std::atomic<int> reaplicados_{0};
  mutable std::mutex voltaMutex_;                  // held by the thread that waits for the server
  std::function<void()> aoVoltar_;                 // set before the phases; then read under voltaMutex_
  Ausencia ausencias_;                             // guarded by voltaMutex_
  std::vector<TFalhaProduto> falhas_;              // guarded by mutex_
  std::vector<TTempoFase> tempos_;                 // guarded by mutex_
  std::chrono::steady_clock::duration esperou_{};  // guarded by mutex_
  std::set<QString> esperados_;                    // guarded by mutex_
  std::set<plat::Connection *> vigiadas_;          // guarded by mutex_
  std::condition_variable mudou_;                  // a watched connection was released
  std::unique_ptr<TRegistroMudancas> mudancas_ = std::make_unique<TRegistroMudancas>();
  std::unique_ptr<plat::SilenceListener> silencio_;  // last: goes first
};
