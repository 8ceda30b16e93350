#pragma once
// A timer with a thread of its own: once enabled, it calls its handler on that thread,
// waiting `interval` after each call (so calls come every interval plus the handler's
// own time). A handler that throws switches the timer off for good, silently.
//
// The thread exists from construction to destruction; the destructor tells it to stop
// and joins it, so the handler must never wait for the thread that destroys the timer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

class ThreadTimer {
 public:
  ThreadTimer(std::chrono::milliseconds interval, std::function<void()> handler);
  ~ThreadTimer();
  ThreadTimer(const ThreadTimer &) = delete;
  ThreadTimer &operator=(const ThreadTimer &) = delete;

  void setEnabled(bool on);
  bool enabled() const;

 private:
  void loop();

  const std::chrono::milliseconds interval_;
  std::function<void()> handler_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool enabled_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace plat
