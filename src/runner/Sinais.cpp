#include "runner/Sinais.h"

#include <cstdio>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

sigset_t Conjunto() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  sigaddset(&s, SIGTSTP);
  return s;
}

// The signal thread, for the handler below (set before the handler is installed).
pthread_t esperador;

// Runs only on a thread that did not block the signals: one the libraries started before
// main(). Hands the signal to the signal thread, where it is blocked and waited for.
// pthread_kill is async-signal-safe.
extern "C" void Repassa(int sinal) { pthread_kill(esperador, sinal); }

}  // namespace

TSinais::TSinais() {
  const sigset_t s = Conjunto();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  thread_ = std::thread([this] { Espera(); });
  esperador = thread_.native_handle();
  struct sigaction acao {};
  acao.sa_handler = Repassa;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (int sinal : {SIGTERM, SIGINT, SIGHUP, SIGTSTP}) sigaction(sinal, &acao, nullptr);
}

TSinais::~TSinais() {
  struct sigaction padrao {};
  padrao.sa_handler = SIG_DFL;
  for (int sinal : {SIGTERM, SIGINT, SIGHUP, SIGTSTP}) sigaction(sinal, &padrao, nullptr);
  {
    std::lock_guard lock(mutex_);
    parar_ = true;
  }
  pthread_kill(thread_.native_handle(), SIGHUP);  // wakes the wait; blocked, so it is only taken there
  thread_.join();
}

void TSinais::Conecta(Tratador tratador) {
  std::vector<int> antes;
  {
    std::lock_guard lock(mutex_);
    tratador_ = tratador;
    antes.swap(pendentes_);
  }
  if (tratador) {
    for (int sinal : antes) tratador(sinal);
  }
}

void TSinais::RecusaSuspensao(std::string aviso) {
  std::lock_guard lock(mutex_);
  recusa_ = std::move(aviso);
}

void TSinais::Espera() {
  const sigset_t s = Conjunto();
  for (;;) {
    int sinal = 0;
    if (sigwait(&s, &sinal) != 0) continue;
    if (sinal == SIGTSTP) {
      std::unique_lock lock(mutex_);
      if (parar_) return;
      if (recusa_.empty()) {
        lock.unlock();
        kill(getpid(), SIGSTOP);  // what SIGTSTP does by default, to the whole process
      } else {
        std::fputs(recusa_.c_str(), stderr);
      }
      continue;
    }
    // The handler runs under the lock: Conecta, which replaces it, waits for a call in
    // progress, so what the handler reaches outlives the call.
    std::lock_guard lock(mutex_);
    if (parar_) return;
    if (!tratador_) {
      pendentes_.push_back(sinal);  // before Conecta, or after the handler left
      continue;
    }
    tratador_(sinal);
  }
}
