#include "stock/control/Controle.h"

#include "db/Connection.h"
#include "db/ServerProbe.h"

#include <optional>
#include <thread>

TControleJob::TControleJob()
    : silencio_(std::make_unique<plat::SilenceListener>([this](const QString &causa) {
        {
          std::lock_guard lock(causaMutex_);
          if (causa_.isEmpty()) causa_ = causa;
        }
        parar_.store(true);
      })) {}

TControleJob::~TControleJob() = default;

QString TControleJob::Causa() const {
  std::lock_guard lock(causaMutex_);
  return causa_;
}

void TControleJob::Parar(std::chrono::milliseconds limite) {
  parar_.store(true);
  // Products take milliseconds: those in flight end by themselves. What is still on the
  // server after a moment waits for a lock or is a long step, and is cancelled. A
  // statement a cancel does not end within a second is cut. A long step already running
  // when the stop came is cancelled at once and cut a second later, not at once for
  // having run long.
  // The first cancel also asks the server, on a fresh connection, whether it answers:
  // a server that does (it is busy in a step it does not interrupt, such as a large
  // sort) loses only the cut statements' connections, and the job's last row is still
  // written; one that does not is held silent, and nothing more is asked of it.
  constexpr auto kCarencia = std::chrono::milliseconds(500);
  constexpr auto kSemResposta = std::chrono::milliseconds(1500);
  const auto pedido = std::chrono::steady_clock::now();
  const auto fim = pedido + limite;
  std::unique_ptr<plat::ServerProbe> sonda;  // before the lock: waited for without it
  std::unique_lock lock(mutex_);
  while (!vigiadas_.empty() && std::chrono::steady_clock::now() < fim) {
    for (plat::Connection *c : vigiadas_) {
      if (c->abort(pedido - kCarencia, kSemResposta, sonda && sonda->answered())) continue;
      if (c->cancel(kCarencia) && !sonda) sonda = std::make_unique<plat::ServerProbe>(plat::askServer(c->params()));
    }
    mudou_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

bool TControleJob::AguardaServidor(const plat::ConnectionParams &params, const std::exception &perda) {
  if (const auto *db = dynamic_cast<const plat::DbError *>(&perda); db && db->cutForSilence()) return false;
  std::lock_guard lock(voltaMutex_);
  const auto limite = params.bounds().serverReturn;
  if (!ausencias_.voltou || limite <= std::chrono::seconds(0)) return false;
  std::optional<std::chrono::steady_clock::time_point> desde;
  for (;;) {
    if (Parando()) return false;
    try {
      plat::Connection teste(params);
      teste.open();
      break;
    } catch (const plat::DbError &e) {
      // Reached, and the login refused (its credentials, its database): no restart.
      if (!e.connectionLost() && e.kind() != plat::ErrorKind::Connection) return false;
    }
    const auto agora = std::chrono::steady_clock::now();
    if (!desde) {
      desde = agora;
      ++ausencias_.vezes;
    }
    if (agora - *desde >= limite) {
      ausencias_.tempo += agora - *desde;
      ausencias_.voltou = false;
      return false;
    }
    for (int i = 0; i < 5 && !Parando(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!desde) return true;  // back already: another thread waited for it
  ausencias_.tempo += std::chrono::steady_clock::now() - *desde;
  if (aoVoltar_) {
    try {
      aoVoltar_();
    } catch (const std::exception &e) {
      {
        std::lock_guard causa(causaMutex_);
        if (causa_.isEmpty()) causa_ = QString::fromUtf8(e.what());
      }
      parar_.store(true);
      return false;
    }
  }
  return true;
}

void TControleJob::AoVoltar(std::function<void()> f) {
  std::lock_guard lock(voltaMutex_);
  aoVoltar_ = std::move(f);
}

TControleJob::Ausencia TControleJob::Ausencias() const {
  std::lock_guard lock(voltaMutex_);
  return ausencias_;
}

void TControleJob::InicioFase(const QString &fase) {
  std::lock_guard lock(mutex_);
  fase_ = fase;
}

void TControleJob::FimFase(std::chrono::steady_clock::duration duracao) {
  std::lock_guard lock(mutex_);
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

void TControleJob::NaoAlcancados(const QString *inicio, const QString *fim) {
  const QString causa = Causa();
  if (causa.isEmpty() || inicio == fim) return;
  const QString erro = QStringLiteral("não alcançado antes do fim do trabalho: ") + causa;
  std::lock_guard lock(mutex_);
  for (const QString *p = inicio; p != fim; ++p) falhas_.push_back({*p, erro});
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

TControleJob::Vigia::~Vigia() {
  if (!controle_) return;
  std::lock_guard lock(controle_->mutex_);
  controle_->vigiadas_.erase(conn_);
  controle_->mudou_.notify_all();
}

void TControleJob::EsperouRetidos(std::chrono::steady_clock::duration quanto, const std::vector<QString> &produtos) {
  std::lock_guard lock(mutex_);
  esperou_ += quanto;
  esperados_.insert(produtos.begin(), produtos.end());
}

TControleJob::Espera TControleJob::Esperas() const {
  std::lock_guard lock(mutex_);
  return {esperou_, static_cast<int>(esperados_.size())};
}
