/*
 * Calls a handler at intervals on a dedicated thread, which loop() parks on a condition variable
 * while the timer is off; setEnabled() and the destructor change a flag under the mutex, then
 * notify it.
 */
#include "base/ThreadTimer.h"

namespace plat {

ThreadTimer::ThreadTimer(std::chrono::milliseconds interval, std::function<void()> handler)
    : interval_(interval), handler_(std::move(handler)), thread_([this] { loop(); }) {}

ThreadTimer::~ThreadTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ThreadTimer::setEnabled(bool on) {
  {
    std::lock_guard lock(mutex_);
    enabled_ = on;
  }
  cv_.notify_all();
}

bool ThreadTimer::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void ThreadTimer::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || enabled_; });
    if (stopping_) return;
    // Wait one interval; a stop request cuts the wait short.
    if (cv_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    // Switched off during the interval, so this call is skipped.
    if (!enabled_) continue;
    // The handler runs unlocked, so it may itself call setEnabled().
    lock.unlock();
    bool failed = false;
    try {
      handler_();
    } catch (...) {
      failed = true;
    }
    lock.lock();
    if (failed) enabled_ = false;
  }
}

}  // namespace plat
