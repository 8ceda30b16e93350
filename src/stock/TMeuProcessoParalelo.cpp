#include "stock/TMeuProcessoParalelo.h"

#include <thread>

#include "platform/TaskPool.h"
#include "stock/Movimento.h"

std::atomic<int> vProcessosAtivos{0};

void TFalhasAplicacao::Registra(const QString &produto, const QString &erro) {
  std::lock_guard lock(mutex_);
  if (quantidade_++ == 0) {
    primeiroProduto_ = produto;
    primeiroErro_ = erro;
  }
}

int TFalhasAplicacao::Quantidade() const {
  std::lock_guard lock(mutex_);
  return quantidade_;
}

QString TFalhasAplicacao::PrimeiroProduto() const {
  std::lock_guard lock(mutex_);
  return primeiroProduto_;
}

QString TFalhasAplicacao::PrimeiroErro() const {
  std::lock_guard lock(mutex_);
  return primeiroErro_;
}

TMeuProcessoParalelo::TMeuProcessoParalelo(int AID, std::vector<QString> AProdutos, QString AUnidade,
                                           QString AStrCon, QString ALogin, QString AUsuario,
                                           std::shared_ptr<const TMovimento> AMovimento,
                                           TCredenciais ACredenciais,
                                           std::shared_ptr<TFalhasAplicacao> AFalhas)
    : FID(AID),
      FUnidade(std::move(AUnidade)),
      FStrCon(std::move(AStrCon)),
      FLogin(std::move(ALogin)),
      FUsuario(std::move(AUsuario)),
      FProdutos(std::move(AProdutos)),
      FMovimento(std::move(AMovimento)),
      FCredenciais(std::move(ACredenciais)),
      FFalhas(std::move(AFalhas)) {}

void TMeuProcessoParalelo::Start(std::unique_ptr<TMeuProcessoParalelo> worker) {
  std::thread([self = std::move(worker)] { self->Execute(); }).detach();
}

void TMeuProcessoParalelo::Execute() {
  std::vector<plat::TaskRef> tarefas;
  try {
    tarefas.reserve(kSlots);
    for (int k = 0; k < kSlots; ++k) {
      tarefas.push_back(plat::TaskPool::defaultPool().run([this, k] {
        const QString &produto = FProdutos[static_cast<std::size_t>(k)];
        try {
          const QString erro =
              AtualizaProduto(FUnidade, produto, FStrCon, FLogin, FUsuario, *FMovimento, FCredenciais);
          if (!erro.isEmpty()) FFalhas->Registra(produto, erro);
        } catch (const std::exception &e) {
          // The rollback itself failed: the product is not applied either.
          FFalhas->Registra(produto, QString::fromUtf8(e.what()));
          throw;
        }
      }));
    }
    plat::waitForAll(tarefas);
  } catch (...) {
    // A failed task was recorded with its product. Tasks that were queued before a
    // failure to queue the rest still read this object: wait for them first.
    for (const auto &t : tarefas) t->wait();
  }
  vProcessosAtivos.fetch_sub(1);
}
