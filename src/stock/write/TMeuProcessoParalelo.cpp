#include "stock/write/TMeuProcessoParalelo.h"

#include <condition_variable>

#include "base/TaskPool.h"
#include "stock/control/Conduta.h"
#include "stock/control/Controle.h"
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

std::unique_ptr<TAplicador> TMeuProcessoParalelo::TiraAplicador() {
  std::lock_guard lock(mutex_);
  auto it = aplicadores_.find(std::this_thread::get_id());
  return it != aplicadores_.end() ? std::move(it->second) : nullptr;
}

void TMeuProcessoParalelo::Descarta(const std::exception &e) {
  // A run still open went with the attachment (it may come from an earlier group).
  if (const std::unique_ptr<TAplicador> velho = TiraAplicador()) FalhaCorrida(*velho, e);
}

void TMeuProcessoParalelo::FalhaCorrida(TAplicador &aplicador, const std::exception &e) {
  for (const QString &p : aplicador.Desfaz()) contexto_.controle->ProdutoFalhou(p, QString::fromUtf8(e.what()));
}

bool TMeuProcessoParalelo::Perdeu(const std::exception &e) {
  std::unique_ptr<TAplicador> velho = TiraAplicador();
  const std::vector<QString> perdidos = velho ? velho->Desfaz() : std::vector<QString>{};
  velho.reset();  // its attachment is gone: not waited on
  const bool voltou = contexto_.controle->AguardaServidor(contexto_.conexao, e);
  for (const QString &p : perdidos) {
    if (voltou) {
      Reaplica(p);
    } else {
      contexto_.controle->ProdutoFalhou(p, QString::fromUtf8(e.what()));
    }
  }
  return voltou;
}

void TMeuProcessoParalelo::Reaplica(const QString &produto) {
  contexto_.controle->ProdutosReaplicados(1);
  Refaz(produto);
}

// One group's apply, on one pool thread: its products read, rebuilt, compared and
// written one after the other with the thread's applier.
class TMeuProcessoParalelo::TGrupo {
 public:
  TGrupo(TMeuProcessoParalelo &fase, const QString *inicio, const QString *fim)
      : fase_(fase), contexto_(fase.contexto_), controle_(*fase.contexto_.controle), inicio_(inicio), fim_(fim) {}

  void Aplica() {
    if (!LeLinhas()) return;
    for (const QString *p = inicio_; p != fim_; ++p) {
      if (controle_.Parando()) {
        controle_.NaoAlcancados(p, fim_);
        break;
      }
      Produto(*p);
    }
    CriaJuntas();
    // The run goes on into the thread's next group, so that a unit whose drifted
    // products are few and spread apart does not pay one commit per group; it is
    // committed here once it has held rows for long enough or a stop is asked, and by
    // the phase when every group has ended.
    if (aplicador_ && (aplicador_->Aberta() >= TAplicador::kCorridaMaxima || controle_.Parando())) Confirma();
  }

 private:
  // The rows of the group's products that had rows before the loads, as they stand now:
  // one key range, since those products come in the order of their codes. False when
  // they could not be read: none of the group's products was started then.
  bool LeLinhas() {
    const TCarimbos &antes = *contexto_.inicio;
    const QString *primeiro = nullptr, *ultimo = nullptr;
    for (const QString *p = inicio_; p != fim_; ++p) {
      if (!antes.TemProduto(*p)) continue;
      if (!primeiro) primeiro = p;
      ultimo = p;
    }
    if (!primeiro || controle_.Parando()) return true;
    for (int tentativa = 1;; ++tentativa) {
      try {
        aplicador_ = &fase_.Aplicador();
        TControleJob::Vigia vigia(&controle_, aplicador_->conexao());
        agora_ = TGravado::Le(aplicador_->conexao(), contexto_.unidade, *contexto_.colunas, TFaixa{*primeiro, *ultimo});
        return true;
      } catch (const std::exception &e) {
        // The server went away (a restart): read again once it is back, a few times at
        // most. A stop leaves the products unreached, as it leaves those of the groups
        // after; any other error fails them.
        if (Classifica(e, TLugar::Leitura) == TConduta::PerdeConexao) {
          aplicador_ = nullptr;
          if (controle_.Parando()) {
            fase_.Descarta(e);
          } else if (fase_.Perdeu(e) && tentativa < kLeituras) {
            continue;
          }
        }
        if (!controle_.Parando()) {
          for (const QString *p = inicio_; p != fim_; ++p) controle_.ProdutoFalhou(*p, QString::fromUtf8(e.what()));
        } else {
          controle_.NaoAlcancados(inicio_, fim_);
        }
        return false;
      }
    }
  }
  static constexpr int kLeituras = 3;  // a group's reads, each after the server came back

  // One product: handed back when its rows changed since the read before the loads,
  // else rebuilt, compared, and written (or held to be created with others).
  void Produto(const QString &p) {
    const TProdutoGravado *lido = agora_.Produto(p);
    const TCriacoesProduto *novas = contexto_.criacoes ? contexto_.criacoes->Produto(p) : nullptr;
    if ((!lido && !novas) || (lido ? lido->Carimbo() : 0) != contexto_.inicio->Carimbo(p)) {
      fase_.Refaz(p);  // its rows changed since the read before the loads: a movement meanwhile
      return;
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
      plano = Planeja(contexto_.unidade, p, contexto_.movimento->Produto(p), antes, *contexto_.colunas,
                      controle_.Mudancas().Detalha());
      if (plano.vazio()) {
        controle_.Mudancas().RegistraProduto(antes, plano.diferenca);
        controle_.ProdutosAplicados(1);
        return;
      }
    } catch (const std::exception &e) {
      controle_.ProdutoFalhou(p, QString::fromUtf8(e.what()));
      return;
    }
    if (novas && TAplicador::Juntavel(antes, plano)) {
      juntas_.push_back({p, std::move(comNovas), std::move(plano)});
      if (juntas_.size() == TAplicador::kJuntas) CriaJuntas();
      return;
    }
    Escreve(p, antes, std::move(plano));
  }

  // A product's plan written alone under the applier's guard; what became of it goes
  // to the control, or back to be rebuilt again.
  void Escreve(const QString &p, const TProdutoGravado &antes, TPlanoProduto plano) {
    try {
      if (!aplicador_) aplicador_ = &fase_.Aplicador();
      TControleJob::Vigia vigia(&controle_, aplicador_->conexao());
      if (aplicador_->Grava(contexto_.unidade, p, antes, std::move(plano)) != TAplicador::TResultado::Gravado) {
        fase_.Refaz(p);  // changed or held meanwhile: the redo waits for it with the others
        return;
      }
      if (aplicador_->Longa()) Confirma();
    } catch (const std::exception &e) {
      if (Classifica(e, TLugar::Escrita) == TConduta::PerdeConexao) {  // the server went away
        aplicador_ = nullptr;
        if (fase_.Perdeu(e)) {
          fase_.Reaplica(p);
        } else {
          controle_.ProdutoFalhou(p, QString::fromUtf8(e.what()));
        }
        return;
      }
      controle_.ProdutoFalhou(p, QString::fromUtf8(e.what()));
      DepoisDaFalha(e, TLugar::Escrita);
    }
  }

  // Products all of whose written rows are missing wait to be created together, kJuntas
  // at a time; when the database refuses their statement, each is written alone. Once a
  // stop is asked, those still waiting are not started.
  void CriaJuntas() {
    std::vector<TAplicador::TCriacao> vez = std::move(juntas_);
    juntas_.clear();
    const auto naoAlcancadas = [this, &vez](std::size_t desde) {
      for (std::size_t i = desde; i < vez.size(); ++i) controle_.NaoAlcancados(&vez[i].produto, &vez[i].produto + 1);
    };
    if (vez.empty()) return;
    if (controle_.Parando()) return naoAlcancadas(0);
    if (vez.size() > 1) {
      try {
        if (!aplicador_) aplicador_ = &fase_.Aplicador();
        TControleJob::Vigia vigia(&controle_, aplicador_->conexao());
        if (aplicador_->CriaJuntas(contexto_.unidade, vez)) {
          if (aplicador_->Longa()) Confirma();
          return;
        }
      } catch (const std::exception &e) {
        if (Classifica(e, TLugar::Juntas) == TConduta::PerdeConexao) {  // the server went away
          aplicador_ = nullptr;
          const bool voltou = fase_.Perdeu(e);
          for (const TAplicador::TCriacao &c : vez) {
            if (voltou) {
              fase_.Reaplica(c.produto);
            } else {
              controle_.ProdutoFalhou(c.produto, QString::fromUtf8(e.what()));
            }
          }
          return;
        }
        for (const TAplicador::TCriacao &c : vez) controle_.ProdutoFalhou(c.produto, QString::fromUtf8(e.what()));
        DepoisDaFalha(e, TLugar::Juntas);
        return;
      }
    }
    for (std::size_t i = 0; i < vez.size(); ++i) {
      if (controle_.Parando()) return naoAlcancadas(i);
      Escreve(vez[i].produto, vez[i].gravado, std::move(vez[i].plano));
    }
  }

  // A run holds its products' rows until it commits: a dispensing that meets one waits
  // for the commit, so a run stays short.
  void Confirma() {
    try {
      controle_.ProdutosAplicados(aplicador_->Confirma());
    } catch (const std::exception &e) {
      Perde(e, Classifica(e, TLugar::Confirmacao));
    }
  }

  // After a write failed: a lost attachment takes its run with it, even when the error
  // came before the client knew; a run the applier rolled back is gone as well.
  void DepoisDaFalha(const std::exception &e, TLugar lugar) {
    const TConduta conduta = Classifica(e, lugar);
    if (aplicador_ && (conduta == TConduta::PerdeConexao || !aplicador_->conexao().inTransaction())) Perde(e, conduta);
  }

  // The open run is gone (rolled back, or its attachment lost): none of its products
  // was written. An applier whose attachment is lost is replaced for the next product,
  // once the server is back; its run's products are written again by the redo.
  void Perde(const std::exception &e, TConduta conduta) {
    if (conduta == TConduta::PerdeConexao) {
      fase_.Perdeu(e);
      aplicador_ = nullptr;
      return;
    }
    fase_.FalhaCorrida(*aplicador_, e);
  }

  TMeuProcessoParalelo &fase_;
  const TContexto &contexto_;
  TControleJob &controle_;
  const QString *inicio_, *fim_;
  TAplicador *aplicador_ = nullptr;  // this thread's, once one is needed
  TGravado agora_;                   // the group's rows, as read when it starts
  std::vector<TAplicador::TCriacao> juntas_;
};

void TMeuProcessoParalelo::Grupo(const QString *inicio, const QString *fim) { TGrupo(*this, inicio, fim).Aplica(); }

void TMeuProcessoParalelo::Refaz(const QString &produto) {
  std::lock_guard lock(mutex_);
  refazer_.push_back(produto);
}

void TMeuProcessoParalelo::ConfirmaTodos() {
  std::lock_guard lock(mutex_);  // every group has ended: no thread uses an applier any more
  for (auto &[id, aplicador] : aplicadores_) {
    if (!aplicador) continue;
    try {
      contexto_.controle->ProdutosAplicados(aplicador->Confirma());
    } catch (const std::exception &e) {
      if (Classifica(e, TLugar::Confirmacao) != TConduta::PerdeConexao) {
        FalhaCorrida(*aplicador, e);
        continue;
      }
      // The server went away with the run: written again by the redo once it is back.
      const std::vector<QString> perdidos = aplicador->Desfaz();
      const bool voltou = contexto_.controle->AguardaServidor(contexto_.conexao, e);
      for (const QString &p : perdidos) {
        if (!voltou) {
          contexto_.controle->ProdutoFalhou(p, QString::fromUtf8(e.what()));
          continue;
        }
        contexto_.controle->ProdutosReaplicados(1);
        refazer_.push_back(p);  // under mutex_ already
      }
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
