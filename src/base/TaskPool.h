#pragma once
// Tasks on a pool of worker threads, and the wait for a group of them.
//
// A task runs its function once on one of the pool's threads; an exception that leaves
// the function is captured and kept in the task. waitForAll() waits for every task of a
// group with no time limit and then, if any failed, throws one AggregateError ("One or
// more errors occurred") that carries the failed tasks' errors in task order.
//
// The default pool has URE_POOL_THREADS threads (when unset, 2: see
// Settings::defaultPoolThreads) and lives until the process ends. A task must not wait
// for other tasks of the same pool, or the pool can run out of threads; the system's
// waits run on threads of their own.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/Error.h"

namespace plat {

// Its kind is the first carried error's when that one is a plat::Error (a step whose
// tasks were cancelled is Cancelled), else Internal.
class AggregateError : public Error {
 public:
  explicit AggregateError(std::vector<std::exception_ptr> errors);
  const std::vector<std::exception_ptr> &errors() const { return errors_; }
  // The messages of the carried errors, in order.
  std::vector<std::string> messages() const;

 private:
  std::vector<std::exception_ptr> errors_;
};

class Task {
 public:
  explicit Task(std::function<void()> work) : work_(std::move(work)) {}
  // Blocks until the task has run; never throws.
  void wait();
  bool done() const;
  // The exception the task ended with, or null.
  std::exception_ptr error() const;

 private:
  friend class TaskPool;
  void execute();

  std::function<void()> work_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::exception_ptr error_;
};

using TaskRef = std::shared_ptr<Task>;

class TaskPool {
 public:
  explicit TaskPool(int threads);
  // Runs the tasks already queued, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool &) = delete;
  TaskPool &operator=(const TaskPool &) = delete;

  static TaskPool &defaultPool();
  // The default pool's size: URE_POOL_THREADS, or Settings::defaultPoolThreads().
  static int defaultSize();

  TaskRef run(std::function<void()> work);
  int size() const { return static_cast<int>(threads_.size()); }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TaskRef> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Waits for every task; throws AggregateError when at least one failed.
void waitForAll(const std::vector<TaskRef> &tasks);

}  // namespace plat
