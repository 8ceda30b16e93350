#pragma once
// TSinais: SIGTERM, SIGINT and SIGHUP taken as a close request.
//
// The constructor blocks the three signals in the calling thread; every thread started
// afterwards inherits the block, so no handler runs inside a thread doing work. One
// thread of its own waits for them and calls the handler given to Conecta, on that
// thread, once for each signal. A thread that libraries started before main() does not
// block them: there a small handler (which the database client keeps in its chain when it
// installs its own) forwards the signal to the waiting thread. A signal that comes
// before Conecta is kept and handed over there.
//
// SIGTSTP (Ctrl-Z) is taken by the same thread, and is never a close request: it stops
// the process, as by default, until RecusaSuspensao; from then on it is refused with a
// line on standard error. A job stopped while it writes would hold rows the pharmacy's
// counters wait for, for as long as it stays stopped.
//
// Contract: construct it first thing in main(), before any other thread exists.
// Thread rule: the handler runs on the signal thread; it must be thread-safe, short, and
// must not call Conecta. Conecta returns only once no call of the handler it replaces
// is in progress, so Conecta({}) before an object goes makes a handler that reaches it
// safe. The destructor stops and joins that thread.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSinais {
 public:
  using Tratador = std::function<void(int sinal)>;

  TSinais();
  ~TSinais();
  TSinais(const TSinais &) = delete;
  TSinais &operator=(const TSinais &) = delete;

  void Conecta(Tratador tratador);
  // From now on a SIGTSTP does not stop the process: `aviso` (a whole line) is written to
  // standard error instead.
  void RecusaSuspensao(std::string aviso);

 private:
  void Espera();

  std::thread thread_;
  std::mutex mutex_;
  Tratador tratador_;           // guarded by mutex_
  std::vector<int> pendentes_;  // guarded by mutex_: signals that came before Conecta
  bool parar_ = false;          // guarded by mutex_
  std::string recusa_;          // guarded by mutex_: empty while a SIGTSTP stops the process
};
