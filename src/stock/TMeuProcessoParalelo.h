#pragma once
// The apply's worker thread: runs its 100 product slots as 100 tasks on the default
// pool, waits for them, counts itself out of vProcessosAtivos (on every path) and
// destroys itself. Created suspended; Start() hands the object over to its own thread,
// after which the creator must not touch it.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "stock/AtualizaProduto.h"

class TMovimento;

// Workers counted in by the apply and not yet counted out. Changed only atomically.
extern std::atomic<int> vProcessosAtivos;

// Products whose apply was rolled back, shared by every task of one job.
class TFalhasAplicacao {
 public:
  void Registra(const QString &produto, const QString &erro);
  int Quantidade() const;
  QString PrimeiroProduto() const;
  QString PrimeiroErro() const;

 private:
  mutable std::mutex mutex_;
  int quantidade_ = 0;
  QString primeiroProduto_;
  QString primeiroErro_;
};

class TMeuProcessoParalelo {
 public:
  static constexpr int kSlots = 100;

  // AProdutos must hold exactly kSlots codes (empty codes are empty slots).
  TMeuProcessoParalelo(int AID, std::vector<QString> AProdutos, QString AUnidade, QString AStrCon,
                       QString ALogin, QString AUsuario, std::shared_ptr<const TMovimento> AMovimento,
                       TCredenciais ACredenciais, std::shared_ptr<TFalhasAplicacao> AFalhas);

  // Starts the thread, which owns and frees the object from then on.
  static void Start(std::unique_ptr<TMeuProcessoParalelo> worker);

  const int FID;
  const QString FUnidade;
  const QString FStrCon;
  const QString FLogin;
  const QString FUsuario;
  const std::vector<QString> FProdutos;

 private:
  void Execute();

  const std::shared_ptr<const TMovimento> FMovimento;
  const TCredenciais FCredenciais;
  const std::shared_ptr<TFalhasAplicacao> FFalhas;
};
