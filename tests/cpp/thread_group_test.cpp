// Threads with an owner: a group joins every thread it started, reaps the
// ones that ended as new ones start, and survives a body that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/worker_pool.h"

namespace brimvale {
namespace {

// Holds bodies until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadGroup, JoinWaitsForEveryThreadItStarted) {
  ThreadGroup group;
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    group.start([&] {
      gate.wait();
      finished.fetch_add(1);
    });
  }
  EXPECT_EQ(group.running(), 3u);
  gate.release();
  group.join();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(group.running(), 0u);
}

TEST(ThreadGroup, ABodyThatThrowsEndsOnlyItsOwnThread) {
  ThreadGroup group;
  std::atomic<bool> other{false};
  group.start([] { throw std::runtime_error("broken turn"); });
  group.start([&] { other.store(true); });
  group.join();
  EXPECT_TRUE(other.load());
}

TEST(ThreadGroup, TheDestructorJoins) {
  std::atomic<bool> done{false};
  Gate gate;
  {
    ThreadGroup group;
    group.start([&] {
      gate.wait();
      done.store(true);
    });
    gate.release();
  }
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace brimvale
