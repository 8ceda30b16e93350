#include "db/Watchdog.h"

#include <algorithm>
#include <thread>

#include "db/ServerProbe.h"
#include "db/Sockets.h"

namespace plat {

Watchdog &Watchdog::instance() {
  static Watchdog *w = new Watchdog;
  return *w;
}

void Watchdog::watch(Watched *c) {
  std::lock_guard lock(mutex_);
  watched_.insert(c);
  startLocked();
}

void Watchdog::unwatch(Watched *c) {
  std::lock_guard lock(mutex_);
  watched_.erase(c);
}

QString Watchdog::silence(const QString &server) {
  std::lock_guard lock(mutex_);
  const auto it = silent_.find(server);
  return it == silent_.end() ? QString() : it->second;
}

void Watchdog::holdSilent(const QString &server, const QString &message) {
  {
    std::lock_guard lock(mutex_);
    if (!silent_.emplace(server, message).second) return;
    for (Watched *c : watched_) {
      if (c->watchedServer() == server) c->cutForSilence(message);
    }
    cutLoginIfSilentLocked(std::chrono::steady_clock::now());
  }
  std::lock_guard lock(listenersMutex_);
  for (const auto *listener : listeners_) (*listener)(message);
}

void Watchdog::loginStarts(const QString &server, std::chrono::steady_clock::time_point deadline,
                           std::set<std::string> before, int port) {
  std::lock_guard lock(mutex_);
  login_ = Login{server, deadline, std::move(before), port, false};
  startLocked();
}

bool Watchdog::loginEnds() {
  std::lock_guard lock(mutex_);
  const bool cut = login_ && login_->cut;
  login_.reset();
  return cut;
}

void Watchdog::listen(const std::function<void(const QString &)> *f) {
  std::lock_guard lock(listenersMutex_);
  listeners_.push_back(f);
}

void Watchdog::forget(const std::function<void(const QString &)> *f) {
  std::lock_guard lock(listenersMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), f), listeners_.end());
}

void Watchdog::startLocked() {
  if (started_) return;
  started_ = true;
  std::thread([this] { loop(); }).detach();
}

void Watchdog::cutLoginIfSilentLocked(std::chrono::steady_clock::time_point now) {
  if (login_ && !login_->cut && (now >= login_->deadline || silent_.count(login_->server))) {
    login_->cut = sockets::shutDownNew(login_->before, login_->port) > 0;
  }
}

// A call past its bound is cut. Whether its server is then held silent is asked of the
// server first, on a fresh connection (a ServerProbe, one per server at a time): a
// server that answers it is busy in a long call, not silent, and loses only that
// call's connection, so the work can still say how it ended. A probe that fails, or
// has not answered within kProbeBound, holds the server silent.
void Watchdog::round() {
  constexpr auto kProbeBound = std::chrono::seconds(2);
  std::vector<std::pair<QString, QString>> cut;
  std::vector<std::unique_ptr<ServerProbe>> ended;  // joined once the lock is let go
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    cutLoginIfSilentLocked(now);
    enum class Verdict { Pending, Answers, Silent };
    std::map<QString, Verdict> verdicts;  // read once per round: every call of a server sees the same
    for (const auto &[server, probe] : probes_) {
      const bool done = probe.probe->finished();  // first: once it has ended, its answer is final
      verdicts[server] = probe.probe->answered()                      ? Verdict::Answers
                         : done || now - probe.started >= kProbeBound ? Verdict::Silent
                                                                      : Verdict::Pending;
    }
    for (Watched *c : watched_) {
      if (!c->pastBound(now)) continue;
      const QString server = c->watchedServer();
      const auto v = verdicts.find(server);
      if (v == verdicts.end()) {
        if (!probes_.count(server)) probes_.emplace(server, Probe{std::make_unique<ServerProbe>(c->askServer()), now});
        continue;
      }
      if (v->second == Verdict::Pending) continue;
      const QString message = c->cutIfSilent(now, v->second == Verdict::Answers);
      if (!message.isEmpty() && v->second == Verdict::Silent) cut.emplace_back(server, message);
    }
    // A probe that had ended when this round read it has had its say: a later silence
    // is asked afresh.
    for (auto it = probes_.begin(); it != probes_.end();) {
      const auto v = verdicts.find(it->first);
      if (v != verdicts.end() && v->second != Verdict::Pending && it->second.probe->finished()) {
        ended.push_back(std::move(it->second.probe));
        it = probes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto &[server, message] : cut) holdSilent(server, message);
}

void Watchdog::loop() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    round();
  }
}

}  // namespace plat
