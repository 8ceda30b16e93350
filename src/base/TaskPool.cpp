/*
 * Runs closures on a fixed set of threads and lets callers block until they finish. run() wraps a
 * closure in a shared Task and queues it; loop() pops it on a pool thread and calls execute(),
 * which stores the outcome and wakes the waiters. The pool's mutex guards the queue and the stop
 * flag, while each Task guards its own outcome with a separate mutex.
 */
#include "base/TaskPool.h"

#include "base/Settings.h"

namespace plat {

namespace {

ErrorKind firstKind(const std::vector<std::exception_ptr> &errors) {
  if (errors.empty()) return ErrorKind::Internal;
  // An exception_ptr hides its type, so rethrowing is how the kind is read; anything but an Error
  // falls through to Internal.
  try {
    std::rethrow_exception(errors.front());
  } catch (const Error &e) {
    return e.kind();
  } catch (...) {
  }
  return ErrorKind::Internal;
}

}  // namespace

// The base is built before errors_, so firstKind() reads the vector before it is moved from.
AggregateError::AggregateError(std::vector<std::exception_ptr> errors)
    : Error(firstKind(errors), "One or more errors occurred"), errors_(std::move(errors)) {}

std::vector<std::string> AggregateError::messages() const {
  std::vector<std::string> out;
  for (const auto &e : errors_) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &x) {
      out.emplace_back(x.what());
    } catch (...) {
      out.emplace_back("erro desconhecido");
    }
  }
  return out;
}

void Task::execute() {
  std::exception_ptr error;
  try {
    work_();
  } catch (...) {
    error = std::current_exception();
  }
  work_ = nullptr;  // drop what the closure held as soon as the work ends
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    error_ = error;
  }
  cv_.notify_all();
}

void Task::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return done_; });
}

bool Task::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::exception_ptr Task::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

TaskPool::TaskPool(int threads) {
  if (threads < 1) threads = 1;
  threads_.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto &t : threads_) t.join();
}

int TaskPool::defaultSize() {
  try {
    return Settings::load().poolThreads();
  } catch (const SettingsError &) {
    return Settings::defaultPoolThreads();  // the worker checks its settings at start and refuses bad ones
  }
}

TaskPool &TaskPool::defaultPool() {
  static TaskPool pool(defaultSize());
  return pool;
}

TaskRef TaskPool::run(std::function<void()> work) {
  auto task = std::make_shared<Task>(std::move(work));
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(task);
  }
  cv_.notify_one();
  return task;
}

void TaskPool::loop() {
  for (;;) {
    TaskRef task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The queue is tested rather than stopping_, so tasks queued before the stop still run.
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the pool's mutex, so other threads can take tasks meanwhile.
    task->execute();
  }
}

void waitForAll(const std::vector<TaskRef> &tasks) {
  std::vector<std::exception_ptr> errors;
  for (const auto &t : tasks) {
    // Every task is waited for before the throw, so none still runs when the caller sees the
    // error.
    t->wait();
    if (auto e = t->error()) errors.push_back(e);
  }
  if (!errors.empty()) throw AggregateError(std::move(errors));
}

}  // namespace plat
