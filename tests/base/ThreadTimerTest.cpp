#include "base/ThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Counts the ticks and lets the test wait for a number of them (the cap only matters
// when the timer is broken; no outcome depends on it passing).
class Ticks {
 public:
  void tick() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return count_ >= n; });
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(ThreadTimer, TicksOnItsOwnThreadOnlyOnceEnabled) {
  Ticks ticks;
  std::atomic<bool> enabledByTest{false}, early{false}, onCaller{false};
  const auto caller = std::this_thread::get_id();
  {
    plat::ThreadTimer timer(1ms, [&] {
      if (!enabledByTest.load()) early = true;
      if (std::this_thread::get_id() == caller) onCaller = true;
      ticks.tick();
    });
    EXPECT_FALSE(timer.enabled());
    enabledByTest = true;
    timer.setEnabled(true);
    EXPECT_TRUE(ticks.waitFor(3));
    timer.setEnabled(false);
    EXPECT_FALSE(timer.enabled());
  }  // the destructor stops and joins the thread
  EXPECT_FALSE(early.load());
  EXPECT_FALSE(onCaller.load());
}

// The timer switches itself off after a failing tick: no tick follows it.
TEST(ThreadTimer, AFailingTickSwitchesTheTimerOffSilently) {
  Ticks ticks;
  std::atomic<bool> afterFailure{false};
  plat::ThreadTimer timer(1ms, [&] {
    if (ticks.count() >= 2) afterFailure = true;
    ticks.tick();
    if (ticks.count() == 2) throw std::runtime_error("falhou");
  });
  timer.setEnabled(true);
  ASSERT_TRUE(ticks.waitFor(2));
  // The switch-off happens on the timer's thread right after the throw.
  const auto cap = std::chrono::steady_clock::now() + 30s;
  while (timer.enabled() && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
  EXPECT_FALSE(timer.enabled());
  EXPECT_FALSE(afterFailure.load());
}

TEST(ThreadTimer, DestructionDoesNotWaitForTheInterval) {
  const auto start = std::chrono::steady_clock::now();
  {
    plat::ThreadTimer timer(10s, [] {});
    timer.setEnabled(true);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
