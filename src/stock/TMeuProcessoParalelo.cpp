#include "stock/TMeuProcessoParalelo.h"

#include <condition_variable>

#include "db/DbError.h"
#include "base/TaskPool.h"
#include "stock/AtualizaProduto.h"
#include "stock/Controle.h"
#include "stock/Movimento.h"

namespace {

// At most kMaxGrupos groups in flight: taken before a group is queued, given back when
// it ends.
class Vagas {
 public:
  explicit Vagas(int n) : livres_(n) {}
  void Toma() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return livres_ > 0; });
    --livres_;
  }
  void Devolve() {
    {
      std::lock_guard lock(mutex_);
      ++livres_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int livres_;
};

}  // namespace

TMeuProcessoParalelo::TMeuProcessoParalelo(const TContexto &contexto) : contexto_(contexto) {}
TMeuProcessoParalelo::~TMeuProcessoParalelo() = default;

TAplicador &TMeuProcessoParalelo::Aplicador() {
  const auto id = std::this_thread::get_id();
  {
    std::lock_guard lock(mutex_);
    auto it = aplicadores_.find(id);
    if (it != aplicadores_.end() && it->second) return *it->second;
  }
  auto novo = std::make_unique<TAplicador>(contexto_.conexao);  // logs in outside the lock
  std::lock_guard lock(mutex_);
  auto &slot = aplicadores_[id];
  slot = std::move(novo);
  return *slot;
}

void TMeuProcessoParalelo::Descarta() {
  std::unique_ptr<TAplicador> velho;
  std::lock_guard lock(mutex_);
  auto it = aplicadores_.find(std::this_thread::get_id());
  if (it != aplicadores_.end()) velho = std::move(it->second);
}

void TMeuProcessoParalelo::Grupo(const TProdutoAplicar *inicio, const TProdutoAplicar *fim) {
  TControleJob *controle = contexto_.controle;
  // The products applied in the open run: they count once the run commits.
  std::vector<const TProdutoAplicar *> naCorrida;
  auto confirma = [&](TAplicador &aplicador) {
    try {
      aplicador.Confirma();
      controle->ProdutosAplicados(static_cast<int>(naCorrida.size()));
    } catch (const std::exception &e) {
      for (const TProdutoAplicar *p : naCorrida) controle->ProdutoFalhou(p->CADPRO, QString::fromUtf8(e.what()));
    }
    naCorrida.clear();
  };
  TAplicador *aplicador = nullptr;
  for (const TProdutoAplicar *p = inicio; p != fim; ++p) {
    if (controle->Parando()) break;
    try {
      if (!aplicador) aplicador = &Aplicador();
      TControleJob::Vigia vigia(controle, aplicador->conexao());
      aplicador->AtualizaProduto(contexto_.unidade, p->CADPRO, contexto_.movimento->Produto(p->CADPRO), p->lotes);
      naCorrida.push_back(p);
      if (naCorrida.size() >= kCorrida) confirma(*aplicador);
    } catch (const std::exception &e) {
      controle->ProdutoFalhou(p->CADPRO, QString::fromUtf8(e.what()));
      if (aplicador && !aplicador->conexao().inTransaction()) {
        // The run was lost with the attachment or could not be kept: its products too.
        for (const TProdutoAplicar *q : naCorrida) controle->ProdutoFalhou(q->CADPRO, QString::fromUtf8(e.what()));
        naCorrida.clear();
      }
      const auto *db = dynamic_cast<const plat::DbError *>(&e);
      if (db && db->kind() == plat::ErrorKind::Connection) {
        Descarta();
        aplicador = nullptr;
      }
    }
  }
  if (aplicador) confirma(*aplicador);
}

void TMeuProcessoParalelo::AtualizaEstoque(const TContexto &contexto, const std::vector<TProdutoAplicar> &produtos) {
  TMeuProcessoParalelo fase(contexto);
  Vagas vagas(kMaxGrupos);
  std::vector<plat::TaskRef> grupos;
  plat::TaskPool &pool = plat::TaskPool::defaultPool();
  try {
    for (std::size_t inicio = 0; inicio < produtos.size(); inicio += kSlots) {
      const std::size_t fim = std::min(produtos.size(), inicio + kSlots);
      vagas.Toma();
      try {
        grupos.push_back(pool.run([&fase, &vagas, &produtos, inicio, fim] {
          struct Devolve {
            Vagas &v;
            ~Devolve() { v.Devolve(); }
          } devolve{vagas};
          fase.Grupo(produtos.data() + inicio, produtos.data() + fim);
        }));
      } catch (...) {
        vagas.Devolve();
        throw;
      }
    }
  } catch (...) {
    // No task could be queued: let the queued ones end before the phase unwinds.
    for (const auto &g : grupos) g->wait();
    throw;
  }
  plat::waitForAll(grupos);
  // The appliers (and their attachments) go with `fase`, here, on every path.
}
