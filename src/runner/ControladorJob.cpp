#include "runner/ControladorJob.h"

#include <cstdio>
#include <cstdlib>

#include "base/ThreadTimer.h"
#include "data/uDM.h"
#include "runner/Application.h"
#include "runner/MemoriaEmUso.h"

namespace {

// What the process holds before any job: the memory shown and recorded is what the job
// adds to it.
constexpr double kBaseMemoria = 30000000.0;

}  // namespace

TControladorJob::TControladorJob(Tdms &dm, UreApplication *app, QObject *parent)
    : QThread(parent), hI(QTime::currentTime()), runner(dm, hI), dm_(dm) {
  qRegisterMetaType<TJobRunner::Progresso>();
  dm_.mM.store(0.0);
  if (app) {
    app->setExceptionHandler([this](const QString &m) {
      RegistraErro(m);
      QCoreApplication::quit();
    });
  }
  tmr = new QTimer(this);
  tmr->setInterval(1000);
  tmr->setSingleShot(true);
  connect(tmr, &QTimer::timeout, this, &TControladorJob::Inicia);
  connect(this, &QThread::finished, this, &TControladorJob::Terminado);
  tmr->start();
  Tempo = std::make_unique<plat::ThreadTimer>(std::chrono::milliseconds(100), [this] { Amostra(); });
  Tempo->setEnabled(true);
}

TControladorJob::~TControladorJob() {
  Tempo.reset();
  if (abandonado_ && isRunning()) {
    // Blocked in a login that nothing can cancel: the process ends without waiting.
    std::fflush(stderr);
    std::_Exit(StatusDeSaida());
  }
  if (isRunning()) {
    runner.Interrompe();
    wait();
  }
}

void TControladorJob::Comeca(TPedido pedido) { pedido_ = std::move(pedido); }

void TControladorJob::Inicia() {
  if (encerrado_) return;
  if (!TJobRunner::HaTrabalho(pedido_)) {
    Encerra(Desfecho::SemTrabalho);
    return;
  }
  if (runner.Interrompido()) {
    EncerraInterrompido(
        QStringLiteral("interrompido antes de começar: nenhum trabalho foi feito e nenhuma linha foi gravada"));
    return;
  }
  iniciado_ = true;
  rodando_.store(true);
  emit Iniciado();
  start();
}

void TControladorJob::run() {
  daExecucao_ =
      runner.Executa(pedido_, [this](const TJobRunner::Identificacao &id) { emit Identificado(id.acao, id.usuario); });
}

void TControladorJob::Terminado() {
  rodando_.store(false);
  Encerra(daExecucao_);
}

void TControladorJob::Interrompe() {
  runner.Interrompe();
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (encerrado_) return;
        if (!rodando_.load()) {
          // Before the run starts there is nothing to stop: end now, and say so.
          if (!iniciado_ && TJobRunner::HaTrabalho(pedido_)) {
            EncerraInterrompido(
                QStringLiteral("interrompido antes de começar: nenhum trabalho foi feito e nenhuma linha foi gravada"));
          } else {
            Encerra(desfecho_);
          }
          return;
        }
        // A login cannot be cancelled: one still waiting for the server a second from
        // now is abandoned, and the process ends without waiting for it.
        QTimer::singleShot(1000, this, [this] {
          if (!rodando_.load() || !runner.EmLogin() || encerrado_) return;
          abandonado_ = true;
          EncerraInterrompido(
              QStringLiteral("interrompido durante o login: o login foi abandonado e nenhuma linha foi gravada"));
        });
      },
      Qt::QueuedConnection);
}

void TControladorJob::EncerraInterrompido(const QString &motivo) { Encerra(runner.EncerraSemJob(motivo)); }

void TControladorJob::Encerra(Desfecho desfecho) {
  if (encerrado_) return;
  encerrado_ = true;
  tmr->stop();
  desfecho_ = desfecho;
  emit Encerrado(StatusDeSaida());
}

bool TControladorJob::PedeFechar() {
  if (abandonado_) return true;  // the job's thread is left in its login; nothing is recorded
  if (rodando_.load()) {
    runner.Interrompe();
    return false;
  }
  runner.FechaAntesDoFim();
  return true;
}

void TControladorJob::RegistraErro(const QString &message) { runner.RegistraErro(message); }

void TControladorJob::Amostra() {
  const double m = (MemoriaEmUso() - kBaseMemoria) / 1024.0;
  double pico = dm_.mM.load();
  while (m > pico && !dm_.mM.compare_exchange_weak(pico, m)) {
  }
  TJobRunner::Progresso p = runner.Agora();
  p.memoriaKb = m;
  p.decorridoMs = hI.msecsTo(QTime::currentTime());
  emit Progrediu(p);
}
