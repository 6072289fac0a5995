/*
 * Runs tasks on a fixed set of queue-fed threads, and separately tracks threads started one at a
 * time. In the pool, submit and the workers share the queue and the stop flag under one mutex. In
 * the group, each thread raises its own flag as its last step, which lets start find and join the
 * finished ones. Tasks, bodies and joins run outside the locks.
 */
#include "core/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <exception>

namespace brimvale {

namespace {
constexpr unsigned ASYNC_RUNTIME_THREADS = 4;
// A newer sign-in ends an older wait within a poll step, so two threads
// cover the waits that can overlap.
constexpr unsigned BLOCKING_POOL_THREADS = 2;
}

WorkerPool::WorkerPool(unsigned threads) {
  // Workers use the mutex, condition variable and queue at once, so threads_ has to stay the last
  // member declared.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, or a worker that has just tested the wait condition could miss the
    // wake-up and leave join waiting.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping. While tasks remain, workers go on taking them even
      // after the stop flag is set.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // An exception leaving a thread's function would terminate the whole process.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brimvale: a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "brimvale: a background task failed\n");
    }
  }
}

WorkerPool& async_runtime() {
  // Never destroyed: tasks may still run while the process ends.
  static WorkerPool* pool = new WorkerPool(ASYNC_RUNTIME_THREADS);
  return *pool;
}

WorkerPool& blocking_pool() {
  static WorkerPool* pool = new WorkerPool(BLOCKING_POOL_THREADS);
  return *pool;
}

// ---- ThreadGroup ----

void ThreadGroup::start(std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), ended] {
    try {
      body();
    } catch (...) {
      // A body that throws ends its own thread only.
    }
    // Last step of the thread, so joining an entry with this flag set waits only for the thread to
    // exit.
    ended->store(true);
  });
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mu_);
    auto ended_first = std::stable_partition(threads_.begin(), threads_.end(),
                                             [](const Entry& e) { return e.ended->load(); });
    std::move(threads_.begin(), ended_first, std::back_inserter(finished));
    threads_.erase(threads_.begin(), ended_first);
    threads_.push_back({std::move(thread), std::move(ended)});
  }
  for (auto& e : finished) e.thread.join();
}

void ThreadGroup::join() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mu_);
    // Taking the entries out first lets bodies call start or running while this waits. Threads
    // added after the swap are not waited for.
    all.swap(threads_);
  }
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& e : threads_)
    if (!e.ended->load()) ++n;
  return n;
}

}  // namespace brimvale
