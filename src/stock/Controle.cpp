/*
 * Carries progress, failures and the stop request between a running job and whoever watches it.
 * One mutex guards the texts, lists and watched connections; the stop flag and the applied count
 * are atomics, so polling or counting never waits for it.
 */
#include "stock/Controle.h"

#include "platform/Connection.h"

// The flag is raised before the lock, so a connection registered too late to be cancelled here can
// still learn of the stop through Parando(). Holding the lock while cancelling keeps a Vigia from
// unregistering its connection midway.
void TControleJob::Parar() {
  parar_.store(true);
  std::lock_guard lock(mutex_);
  for (plat::Connection *c : vigiadas_) c->cancel();
}

void TControleJob::InicioFase(const QString &fase) {
  std::lock_guard lock(mutex_);
  fase_ = fase;
  inicioFase_ = std::chrono::steady_clock::now();
}

void TControleJob::FimFase(std::chrono::steady_clock::duration duracao) {
  std::lock_guard lock(mutex_);
  // Filed under the current phase, so call this before the next InicioFase.
  tempos_.push_back({fase_, duracao});
}

void TControleJob::DefineTotal(int produtos) {
  std::lock_guard lock(mutex_);
  total_ = produtos;
}

void TControleJob::ProdutosAplicados(int quantos) { aplicados_.fetch_add(quantos); }

void TControleJob::ProdutoFalhou(const QString &produto, const QString &erro) {
  std::lock_guard lock(mutex_);
  falhas_.push_back({produto, erro});
}

TControleJob::Estado TControleJob::Agora() const {
  std::lock_guard lock(mutex_);
  return {fase_, aplicados_.load(), static_cast<int>(falhas_.size()), total_};
}

std::vector<TFalhaProduto> TControleJob::Falhas() const {
  std::lock_guard lock(mutex_);
  return falhas_;
}

std::vector<TTempoFase> TControleJob::Tempos() const {
  std::lock_guard lock(mutex_);
  return tempos_;
}

TControleJob::Vigia::Vigia(TControleJob *controle, plat::Connection &conn) : controle_(controle), conn_(&conn) {
  if (!controle_) return;
  std::lock_guard lock(controle_->mutex_);
  controle_->vigiadas_.insert(conn_);
}

// The set holds a connection once, so keep one Vigia per connection at a time: the first to end
// unregisters it.
TControleJob::Vigia::~Vigia() {
  if (!controle_) return;
  std::lock_guard lock(controle_->mutex_);
  controle_->vigiadas_.erase(conn_);
}
