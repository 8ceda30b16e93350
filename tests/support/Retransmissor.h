#pragma once
// A relay between the worker and the local server, for the tests that cut the
// connection: it listens on a port of four digits on 127.0.0.1 and passes every byte of
// each connection to the server's port and back. Corta() closes every connection it
// relays, as a server restart would, and refuses the next connections it is told to
// (accepted and closed at once). Cala() makes it a server that stops answering: every
// connection stays open and nothing more passes either way, new ones included.
//
// Thread rule: one thread of its own relays; every member may be called from any thread.
// The destructor stops and joins it, closing every socket.

#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class Retransmissor {
 public:
  // `portaDoServidor` 0: the local server's (trial::localServer).
  explicit Retransmissor(int portaDoServidor = 0);
  ~Retransmissor();
  Retransmissor(const Retransmissor &) = delete;
  Retransmissor &operator=(const Retransmissor &) = delete;

  int porta() const { return porta_; }  // 0: no port could be bound
  // "127.0.0.1/<port>:<database>": the connection string of `banco` through the relay.
  QString conexao(const QString &banco) const;
  // Closes every relayed connection (those held while silent too), then refuses the
  // next `recusas` new ones.
  void Corta(int recusas);
  int Recusadas() const { return recusadas_.load(); }
  // A server restart that takes `fora`: every relayed connection closed, and every new
  // one refused until `fora` has passed.
  void Reinicia(std::chrono::milliseconds fora);
  // Connections accepted since Cala() and held.
  int Retidas();
  // From now on nothing passes; connections stay open, new ones are accepted and held.
  void Cala();
  // The next bytes the server sends pass, and then nothing (Cala): a server that answers
  // once more and then never again.
  void CalaAposResposta() { calarAposResposta_.store(true); }

 private:
  void Laco();

  int servidor_;
  int porta_ = 0;
  int ouvinte_ = -1;
  int acorda_[2] = {-1, -1};  // a byte here wakes the relay's wait
  std::mutex mutex_;
  std::vector<std::pair<int, int>> pares_;           // guarded by mutex_: (client, server)
  int recusar_ = 0;                                  // guarded by mutex_
  std::chrono::steady_clock::time_point foraAte_{};  // guarded by mutex_: refused until then
  std::atomic<int> recusadas_{0};
  std::atomic<bool> parar_{false};
  std::atomic<bool> calado_{false};
  std::atomic<bool> calarAposResposta_{false};
  std::vector<int> retidos_;  // guarded by mutex_: connections accepted while silent
  std::thread laco_;
};

}  // namespace testing_support
