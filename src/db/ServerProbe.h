#pragma once
// ServerProbe: whether a database server still answers, asked on a thread of its own
// while the caller goes on: the question (askServer, db/Connection.h: a fresh login and
// one trivial statement) is run there, and the server answered when it returns. Asked by a stop whose statement a
// cancel did not end, and by the watchdog for a call past its read bound (db/Connection.h), to tell a server busy in a
// long step (a large sort, which takes no cancel) from one that answers nobody.
//
// The probe is bounded as any login and statement are (the set's connect and read bounds), and
// ends at once once its server is held silent (db/Connection.h). The destructor waits for
// it.
//
// Thread rule: answered() and finished() may be called from any thread.

#include <atomic>
#include <functional>
#include <thread>

namespace plat {

class ServerProbe {
 public:
  explicit ServerProbe(std::function<void()> ask);
  ~ServerProbe();
  ServerProbe(const ServerProbe &) = delete;
  ServerProbe &operator=(const ServerProbe &) = delete;

  // The question returned: the server answered. False while the probe runs, and for
  // good when it threw.
  bool answered() const { return answered_.load(); }
  // The probe has ended, answered or not: the destructor does not wait.
  bool finished() const { return finished_.load(); }

 private:
  std::atomic<bool> answered_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;  // last: started once the rest is built
};

}  // namespace plat
