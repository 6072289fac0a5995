#pragma once
// The async runtime for commands that must not run on the event loop's
// thread: a fixed set of worker threads taking tasks in turn. Nobody waits
// for a task; a task that throws is contained.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brimvale {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();  // runs the queued tasks, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; safe from any thread.
  void submit(std::function<void()> task);

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide runtime, started on first use.
WorkerPool& async_runtime();

// Threads for tasks that block for a long time (the sign-in wait), so they
// never hold a runtime thread; started on first use.
WorkerPool& blocking_pool();

}  // namespace brimvale
