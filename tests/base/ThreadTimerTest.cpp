#include "base/ThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(ThreadTimer, TicksOnItsOwnThreadOnlyWhileEnabled) {
  std::atomic<int> ticks{0};
  std::atomic<bool> otherThread{true};
  const auto caller = std::this_thread::get_id();
  {
    plat::ThreadTimer timer(10ms, [&] {
      ++ticks;
      if (std::this_thread::get_id() == caller) otherThread = false;
    });
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), 0);  // not enabled yet
    timer.setEnabled(true);
    std::this_thread::sleep_for(150ms);
    timer.setEnabled(false);
    const int seen = ticks.load();
    EXPECT_GE(seen, 3);
    std::this_thread::sleep_for(60ms);
    EXPECT_LE(ticks.load(), seen + 1);
  }  // the destructor stops and joins the thread
  EXPECT_TRUE(otherThread.load());
}

TEST(ThreadTimer, AFailingTickSwitchesTheTimerOffSilently) {
  std::atomic<int> ticks{0};
  plat::ThreadTimer timer(5ms, [&] {
    if (++ticks == 2) throw std::runtime_error("falhou");
  });
  timer.setEnabled(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks.load(), 2);
  EXPECT_FALSE(timer.enabled());
}

TEST(ThreadTimer, DestructionDoesNotWaitForTheInterval) {
  const auto start = std::chrono::steady_clock::now();
  {
    plat::ThreadTimer timer(10s, [] {});
    timer.setEnabled(true);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}
