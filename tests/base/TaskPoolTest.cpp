/*
 * Runs small tasks on a pool and checks that waiting for them lets all finish and gathers their
 * exceptions into one error.
 */
#include "base/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(TaskPool, RunsEveryTaskAndAggregatesTheFailures) {
  plat::TaskPool pool(3);
  std::atomic<int> ran{0};
  std::vector<plat::TaskRef> tasks;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value, as the loop moves on while the task waits or runs.
    tasks.push_back(pool.run([&ran, i] {
      ++ran;
      if (i == 4 || i == 11) throw std::runtime_error("falhou " + std::to_string(i));
    }));
  }
  try {
    plat::waitForAll(tasks);
    FAIL() << "expected an aggregate error";
  } catch (const plat::AggregateError &e) {
    EXPECT_STREQ(e.what(), "One or more errors occurred");
    // Messages follow the order of the task list, even if task 11 finishes first.
    EXPECT_EQ(e.messages(), (std::vector<std::string>{"falhou 4", "falhou 11"}));
  }
  EXPECT_EQ(ran.load(), 20);  // a failure stops no other task
}

TEST(TaskPool, WaitForAllReturnsWhenNothingFailed) {
  plat::TaskPool pool(2);
  std::atomic<int> ran{0};
  plat::waitForAll({pool.run([&] { ++ran; }), pool.run([&] { ++ran; })});
  EXPECT_EQ(ran.load(), 2);
}
