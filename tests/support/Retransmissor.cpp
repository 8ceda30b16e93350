/*
 * Relays TCP connections on the loopback interface through one thread, which waits in poll and
 * copies bytes between each client socket and the server socket opened for it. The public calls
 * change shared state, under the mutex or through atomics, and most then write a byte to a pipe so
 * that the wait ends and the new state is seen. Cutting closes the sockets, while silence keeps
 * them open and stops the copying.
 */
#include "support/Retransmissor.h"

#include "tools/BancoDeTeste.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

sockaddr_in local(int porta) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(porta));
  return a;
}

}  // namespace

Retransmissor::Retransmissor(int portaDoServidor)
    : servidor_(portaDoServidor != 0 ? portaDoServidor : trial::localServer().port.toInt()) {
  ouvinte_ = socket(AF_INET, SOCK_STREAM, 0);
  // Each relay of a process on a port of its own: a server held silent through one relay
  // stays so for the rest of the process, and must not be the next relay's.
  static std::atomic<int> proxima{0};
  // The counter is shared by all relays of the process, so ports run from 4100 to 4299 and then
  // wrap: a counter of 203 gives 4103. A port that is already taken just moves the loop on to the
  // next.
  for (int i = 0; i < 200 && porta_ == 0; ++i) {
    const int p = 4100 + proxima.fetch_add(1) % 200;
    const sockaddr_in a = local(p);
    if (bind(ouvinte_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) porta_ = p;
  }
  // On failure no thread starts, which is why the destructor asks whether it is joinable.
  if (porta_ == 0 || listen(ouvinte_, 64) != 0 || pipe(acorda_) != 0) {
    porta_ = 0;
    return;
  }
  laco_ = std::thread([this] { Laco(); });
}

Retransmissor::~Retransmissor() {
  parar_.store(true);
  if (laco_.joinable()) {
    // The wait has no timeout, so without this byte an idle relay would never see the stop flag
    // and the join would hang.
    const char b = 0;
    (void)!write(acorda_[1], &b, 1);
    laco_.join();
  }
  for (const auto &[c, s] : pares_) {
    close(c);
    close(s);
  }
  for (int c : retidos_) close(c);
  for (int fd : {ouvinte_, acorda_[0], acorda_[1]}) {
    if (fd >= 0) close(fd);
  }
}

QString Retransmissor::conexao(const QString &banco) const {
  return QStringLiteral("127.0.0.1/%1:%2").arg(porta_).arg(banco);
}

void Retransmissor::Reinicia(std::chrono::milliseconds fora) {
  {
    std::lock_guard lock(mutex_);
    // Set before the connections are cut, so a client that reconnects at once is already refused.
    foraAte_ = std::chrono::steady_clock::now() + fora;
  }
  Corta(0);
}

void Retransmissor::Corta(int recusas) {
  {
    std::lock_guard lock(mutex_);
    for (const auto &[c, s] : pares_) {
      shutdown(c, SHUT_RDWR);  // the client sees the connection drop now
      close(c);
      close(s);
    }
    pares_.clear();
    for (const int c : retidos_) {
      shutdown(c, SHUT_RDWR);
      close(c);
    }
    retidos_.clear();
    recusar_ = recusas;
  }
  const char b = 0;
  (void)!write(acorda_[1], &b, 1);
}

int Retransmissor::Retidas() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(retidos_.size());
}

void Retransmissor::Cala() {
  calado_.store(true);
  const char b = 0;
  (void)!write(acorda_[1], &b, 1);
}

void Retransmissor::Laco() {
  std::vector<char> buf(65536);
  while (!parar_.load()) {
    std::vector<pollfd> fds{{ouvinte_, POLLIN, 0}, {acorda_[0], POLLIN, 0}};
    std::vector<std::pair<int, int>> pares;
    {
      std::lock_guard lock(mutex_);
      pares = pares_;
    }
    // The pairs stay in pares_, still open; they are only left out of the wait.
    if (calado_.load()) pares.clear();  // nothing read, nothing passed
    for (const auto &[c, s] : pares) {
      fds.push_back({c, POLLIN, 0});
      fds.push_back({s, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    if (fds[1].revents) {
      char lixo[64];
      (void)!read(acorda_[0], lixo, sizeof lixo);
      continue;  // the pairs may have changed: wait again on the new set
    }
    std::lock_guard lock(mutex_);
    if (fds[0].revents & POLLIN) {
      const int c = accept(ouvinte_, nullptr, nullptr);
      // Silence is tested before refusal: a silent relay holds a new connection even while
      // refusals are pending.
      if (c >= 0 && calado_.load()) {
        retidos_.push_back(c);
      } else if (c >= 0 && (recusar_ > 0 || std::chrono::steady_clock::now() < foraAte_)) {
        // After Corta(2) two connections are closed here and the third is relayed.
        if (recusar_ > 0) --recusar_;
        recusadas_.fetch_add(1);
        close(c);
      } else if (c >= 0) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = local(servidor_);
        if (connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
          pares_.emplace_back(c, s);
        } else {
          close(c);
          close(s);
        }
      }
    }
    // Bytes each way; a side that closed closes its pair.
    for (std::size_t i = 0; i < pares.size() && !calado_.load(); ++i) {
      const auto [c, s] = pares[i];
      bool vivo = false;  // Corta may have closed it while the wait went on
      for (const auto &p : pares_) vivo = vivo || (p.first == c && p.second == s);
      if (!vivo) continue;
      bool fim = false;
      for (int k = 0; k < 2 && !fim && !calado_.load(); ++k) {
        // Entries 0 and 1 are the listener and the pipe, so pair 1 has its client at 4 and its
        // server at 5.
        const pollfd &f = fds[2 + 2 * i + static_cast<std::size_t>(k)];
        if (!f.revents) continue;
        const int de = k == 0 ? c : s, para = k == 0 ? s : c;
        const ssize_t n = read(de, buf.data(), buf.size());
        fim = n <= 0;
        for (ssize_t feito = 0; !fim && feito < n;) {
          // A send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed
          // peer into an error instead of a SIGPIPE that would end the test.
          const ssize_t w = send(para, buf.data() + feito, static_cast<std::size_t>(n - feito), MSG_NOSIGNAL);
          fim = w <= 0;
          feito += w > 0 ? w : 0;
        }
        // Only bytes from the server (k of 1) count, and only once they were passed on whole; the
        // exchange uses the request up.
        if (!fim && k == 1 && calarAposResposta_.exchange(false)) calado_.store(true);
      }
      if (fim) {
        for (auto it = pares_.begin(); it != pares_.end(); ++it) {
          if (it->first == c) {
            close(c);
            close(s);
            pares_.erase(it);
            break;
          }
        }
      }
    }
  }
}

}  // namespace testing_support
