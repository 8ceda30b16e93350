#pragma once
// TControleJob: what the runner and the job share while a job runs. The runner reads
// the phase and the products done to show progress, asks for a stop; the job reports
// its phases, its products and its failures here, and looks at the stop request before
// each product and each phase.
//
// Thread rule: every member may be called from any thread. Parar() cancels, from the
// calling thread, the statement running on every connection watched at that moment.

#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

namespace plat {
class Connection;
}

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
  void Parar();
  bool Parando() const { return parar_.load(); }

  void InicioFase(const QString &fase);
  void FimFase(std::chrono::steady_clock::duration duracao);
  void DefineTotal(int produtos);
  void ProdutosAplicados(int quantos);
  void ProdutoFalhou(const QString &produto, const QString &erro);

  struct Estado {
    QString fase;  // empty before the first phase
    int aplicados = 0, falhas = 0, total = 0;
  };
  Estado Agora() const;
  std::vector<TFalhaProduto> Falhas() const;
  std::vector<TTempoFase> Tempos() const;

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
  QString fase_;                                       // guarded by mutex_
  std::chrono::steady_clock::time_point inicioFase_;  // guarded by mutex_
  int total_ = 0;                                      // guarded by mutex_
  std::atomic<int> aplicados_{0};
  std::vector<TFalhaProduto> falhas_;  // guarded by mutex_
  std::vector<TTempoFase> tempos_;     // guarded by mutex_
  std::set<plat::Connection *> vigiadas_;  // guarded by mutex_
};
