#include "stock/write/TMeuProcessoParalelo.h"

#include <condition_variable>

#include "base/TaskPool.h"
#include "stock/report/Conduta.h"
#include "stock/report/Controle.h"
#include "stock/unit/Criacoes.h"
#include "stock/unit/Gravado.h"
#include "stock/unit/Movimento.h"
#include "stock/write/AtualizaProduto.h"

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
  auto novo =
      std::make_unique<TAplicador>(contexto_.conexao, contexto_.controle->Mudancas());  // logs in outside the lock
  std::lock_guard lock(mutex_);
  auto &slot = aplicadores_[id];
  slot = std::move(novo);
  return *slot;
}

void TMeuProcessoParalelo::Descarta(const std::exception &e) {
  std::unique_ptr<TAplicador> velho;
  {
    std::lock_guard lock(mutex_);
    auto it = aplicadores_.find(std::this_thread::get_id());
    if (it != aplicadores_.end()) velho = std::move(it->second);
  }
  // A run still open went with the attachment (it may come from an earlier group).
  if (velho) FalhaCorrida(*velho, e);
}

void TMeuProcessoParalelo::FalhaCorrida(TAplicador &aplicador, const std::exception &e) {
  for (const QString &p : aplicador.Desfaz()) contexto_.controle->ProdutoFalhou(p, QString::fromUtf8(e.what()));
}

void TMeuProcessoParalelo::Grupo(const QString *inicio, const QString *fim) {
  TControleJob *controle = contexto_.controle;
  TAplicador *aplicador = nullptr;
  // The open run is gone (rolled back, or its attachment lost): none of its products
  // was written. An applier whose attachment is lost is replaced for the next product.
  auto perde = [&](const std::exception &e, TConduta conduta) {
    FalhaCorrida(*aplicador, e);
    if (conduta == TConduta::PerdeConexao) {
      Descarta(e);
      aplicador = nullptr;
    }
  };
  auto confirma = [&] {
    try {
      controle->ProdutosAplicados(aplicador->Confirma());
    } catch (const std::exception &e) {
      perde(e, Classifica(e, TLugar::Confirmacao));
    }
  };
  auto refaz = [this](const QString &produto) {
    std::lock_guard lock(mutex_);
    refazer_.push_back(produto);
  };
  // The rows of the group's products that had rows before the loads, as they stand
  // now: one key range, since those products come in the order of their codes.
  const TCarimbos &antes = *contexto_.inicio;
  const QString *primeiro = nullptr, *ultimo = nullptr;
  for (const QString *p = inicio; p != fim; ++p) {
    if (!antes.TemProduto(*p)) continue;
    if (!primeiro) primeiro = p;
    ultimo = p;
  }
  TGravado agora;
  if (primeiro && !controle->Parando()) {
    try {
      aplicador = &Aplicador();
      TControleJob::Vigia vigia(controle, aplicador->conexao());
      agora = TGravado::Le(aplicador->conexao(), contexto_.unidade, *contexto_.colunas, TFaixa{*primeiro, *ultimo});
    } catch (const std::exception &e) {
      // None of the group's products was started: a stop leaves them unreached, as it
      // leaves the products of the groups after; any other error fails them.
      if (!controle->Parando()) {
        for (const QString *p = inicio; p != fim; ++p) controle->ProdutoFalhou(*p, QString::fromUtf8(e.what()));
      }
      if (aplicador && Classifica(e, TLugar::Leitura) == TConduta::PerdeConexao) Descarta(e);
      return;
    }
  }
  // A run holds its products' rows until it commits: a dispensing that meets one waits
  // for the commit, so a run stays short.
  auto fechaSeLonga = [&] {
    if (aplicador->Longa()) confirma();
  };
  // After a write failed: a lost attachment takes its run with it, even when the error
  // came before the client knew; a run the applier rolled back is gone as well.
  auto depoisDaFalha = [&](const std::exception &e, TLugar lugar) {
    const TConduta conduta = Classifica(e, lugar);
    if (aplicador && (conduta == TConduta::PerdeConexao || !aplicador->conexao().inTransaction())) perde(e, conduta);
  };
  // A product's plan written alone under the applier's guard; what became of it goes to
  // the control, or back to be rebuilt again.
  auto escreve = [&](const QString &p, const TProdutoGravado &antes, TPlanoProduto plano) {
    try {
      if (!aplicador) aplicador = &Aplicador();
      TControleJob::Vigia vigia(controle, aplicador->conexao());
      if (aplicador->Grava(contexto_.unidade, p, antes, std::move(plano)) != TAplicador::TResultado::Gravado) {
        refaz(p);  // changed or held meanwhile: the redo waits for it with the others
        return;
      }
      fechaSeLonga();
    } catch (const std::exception &e) {
      controle->ProdutoFalhou(p, QString::fromUtf8(e.what()));
      depoisDaFalha(e, TLugar::Escrita);
    }
  };
  // Products all of whose written rows are missing wait here to be created together,
  // kJuntas at a time; when the database refuses their statement, each is written alone.
  // Once a stop is asked, those still waiting are not started.
  std::vector<TAplicador::TCriacao> juntas;
  auto criaJuntas = [&] {
    std::vector<TAplicador::TCriacao> vez = std::move(juntas);
    juntas.clear();
    if (vez.empty() || controle->Parando()) return;
    if (vez.size() > 1) {
      try {
        if (!aplicador) aplicador = &Aplicador();
        TControleJob::Vigia vigia(controle, aplicador->conexao());
        if (aplicador->CriaJuntas(contexto_.unidade, vez)) {
          fechaSeLonga();
          return;
        }
      } catch (const std::exception &e) {
        for (const TAplicador::TCriacao &c : vez) controle->ProdutoFalhou(c.produto, QString::fromUtf8(e.what()));
        depoisDaFalha(e, TLugar::Juntas);
        return;
      }
    }
    for (TAplicador::TCriacao &c : vez) {
      if (controle->Parando()) return;
      escreve(c.produto, c.gravado, std::move(c.plano));
    }
  };
  for (const QString *p = inicio; p != fim; ++p) {
    if (controle->Parando()) break;
    const TProdutoGravado *lido = agora.Produto(*p);
    const TCriacoesProduto *novas = contexto_.criacoes ? contexto_.criacoes->Produto(*p) : nullptr;
    if ((!lido && !novas) || (lido ? lido->Carimbo() : 0) != antes.Carimbo(*p)) {
      refaz(*p);  // its rows changed since the read before the loads: a movement meanwhile
      continue;
    }
    // The product's rows as read, and those it is given.
    TProdutoGravado comNovas;
    if (novas) {
      if (lido) comNovas = *lido;
      Acrescenta(comNovas, *novas, *contexto_.colunas);
    }
    const TProdutoGravado &antes = novas ? comNovas : *lido;
    TPlanoProduto plano;
    try {
      plano = Planeja(contexto_.unidade, *p, contexto_.movimento->Produto(*p), antes, *contexto_.colunas,
                      controle->Mudancas().Detalha());
      if (plano.vazio()) {
        controle->Mudancas().RegistraProduto(antes, plano.diferenca);
        controle->ProdutosAplicados(1);
        continue;
      }
    } catch (const std::exception &e) {
      controle->ProdutoFalhou(*p, QString::fromUtf8(e.what()));
      continue;
    }
    if (novas && TAplicador::Juntavel(antes, plano)) {
      juntas.push_back({*p, std::move(comNovas), std::move(plano)});
      if (juntas.size() == TAplicador::kJuntas) criaJuntas();
      continue;
    }
    escreve(*p, antes, std::move(plano));
  }
  criaJuntas();
  // The run goes on into the thread's next group, so that a unit whose drifted
  // products are few and spread apart does not pay one commit per group; it is
  // committed here once it has held rows for long enough or a stop is asked, and by the
  // phase when every group has ended.
  if (aplicador && (aplicador->Aberta() >= TAplicador::kCorridaMaxima || controle->Parando())) confirma();
}

void TMeuProcessoParalelo::ConfirmaTodos() {
  std::lock_guard lock(mutex_);  // every group has ended: no thread uses an applier any more
  for (auto &[id, aplicador] : aplicadores_) {
    if (!aplicador) continue;
    try {
      contexto_.controle->ProdutosAplicados(aplicador->Confirma());
    } catch (const std::exception &e) {
      FalhaCorrida(*aplicador, e);
    }
  }
}

std::vector<QString> TMeuProcessoParalelo::AtualizaEstoque(const TContexto &contexto,
                                                           const std::vector<QString> &produtos) {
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
    fase.ConfirmaTodos();
    throw;
  }
  try {
    plat::waitForAll(grupos);
  } catch (...) {
    fase.ConfirmaTodos();
    throw;
  }
  fase.ConfirmaTodos();
  std::lock_guard lock(fase.mutex_);
  return std::move(fase.refazer_);
  // The appliers (and their attachments) go with `fase`, on every path.
}
