#include "worker_pool.h"

#include <cstdio>
#include <exception>

namespace brimvale {

namespace {
constexpr unsigned ASYNC_RUNTIME_THREADS = 4;
// A newer sign-in ends an older wait within a poll step, so two threads
// cover the waits that can overlap.
constexpr unsigned BLOCKING_POOL_THREADS = 2;
}

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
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
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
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

}  // namespace brimvale
