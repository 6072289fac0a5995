#pragma once
// Threads with owners. The async runtime for commands that must not run on
// the event loop's thread: a fixed set of worker threads taking tasks in turn
// (nobody waits for a task; a task that throws is contained). And a group of
// threads started one by one that its owner joins, so none is ever detached.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brimvale {

// Threads started one by one and joined by their owner. Threads that have
// ended are joined when the next one starts, so a long-lived group does not
// grow. Safe from any thread.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread; throws std::system_error when none can be started.
  void start(std::function<void()> body);
  // Waits until every thread started so far has ended.
  void join();
  // How many started threads have not ended yet.
  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  mutable std::mutex mu_;
  std::vector<Entry> threads_;
};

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
