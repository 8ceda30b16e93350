#pragma once
// Private to the data layer: the process's watchdog over silent servers (the rules are
// Connection's, db/Connection.h). It keeps the open connections, the login under way,
// the servers being asked whether they answer, the servers held silent, and who
// listens. Its thread starts with the first watched connection and lives as long as the
// process (it is never joined, and the watchdog never destroyed).
//
// It knows a connection only as Watched: it never opens one itself, it asks a watched
// connection for the question to put to its server (a ServerProbe runs it).
//
// Lock order: the watchdog's registry lock, then a connection's own (the Watched calls
// are made with the registry locked); the listeners' lock alone.

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat {

class ServerProbe;

// What the watchdog needs of a connection. Each call is made with the watchdog's
// registry locked, and may take the connection's own lock.
class Watched {
 public:
  // "server/port", as the watchdog names a server.
  virtual QString watchedServer() const = 0;
  // Whether a call has had no answer for longer than the bound (and is not cut yet).
  virtual bool pastBound(std::chrono::steady_clock::time_point now) = 0;
  // Cuts the attachment when a call has had no answer for longer than the bound, and
  // returns what to say (else empty); `serverAnswers`: the server answers others.
  virtual QString cutIfSilent(std::chrono::steady_clock::time_point now, bool serverAnswers) = 0;
  // Its server is held silent: cut, and every call fails with `message`.
  virtual void cutForSilence(const QString &message) = 0;
  // The question that tells whether its server still answers (a fresh login and a
  // trivial statement), for a ServerProbe to ask on a thread of its own.
  virtual std::function<void()> askServer() const = 0;

 protected:
  ~Watched() = default;
};

class Watchdog {
 public:
  static Watchdog &instance();

  void watch(Watched *c);
  void unwatch(Watched *c);
  // What a call to `server` fails with while it is held silent; empty otherwise.
  QString silence(const QString &server);
  // Every attachment to `server` is cut (a call waiting now fails at once, a later one
  // too), and every login to it refused from now on.
  void holdSilent(const QString &server, const QString &message);
  // A login under way to `server`: past `deadline`, or once the server is held silent,
  // the watchdog shuts down the socket it opened. Logins are made one at a time, so
  // there is at most one; the sockets that existed before it began are never touched.
  void loginStarts(const QString &server, std::chrono::steady_clock::time_point deadline, std::set<std::string> before,
                   int port);
  // Ends the login's watch; true when the watchdog cut it.
  bool loginEnds();
  void listen(const std::function<void(const QString &)> *f);
  void forget(const std::function<void(const QString &)> *f);

 private:
  Watchdog() = default;
  struct Login {
    QString server;
    std::chrono::steady_clock::time_point deadline;
    std::set<std::string> before;
    int port;
    bool cut;
  };
  struct Probe {
    std::unique_ptr<ServerProbe> probe;
    std::chrono::steady_clock::time_point started;
  };

  void startLocked();
  // A login past its bound, or to a server held silent, has its socket shut down (tried
  // again on the next round when it has not opened one yet).
  void cutLoginIfSilentLocked(std::chrono::steady_clock::time_point now);
  // One round: every call past its bound asked about, cut, or its server held silent.
  void round();
  void loop();

  std::mutex mutex_;
  std::set<Watched *> watched_;        // guarded by mutex_
  std::map<QString, QString> silent_;  // guarded by mutex_: server/port, the words
  std::optional<Login> login_;         // guarded by mutex_
  std::map<QString, Probe> probes_;    // guarded by mutex_: servers a call went silent on, being asked
  bool started_ = false;               // guarded by mutex_
  std::mutex listenersMutex_;
  std::vector<const std::function<void(const QString &)> *> listeners_;  // guarded by listenersMutex_
};

}  // namespace plat
