#pragma once
// The long-lived desktop states that commands receive by name (`bridge`,
// `running`, `pending`) and the process-wide statics beside them. All are
// created by the setup hook and live until the process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "update_feed.h"
#include "worker_pool.h"

namespace brimvale {

namespace platform {
class ChildScope;
}

using json = nlohmann::json;

// One-shot channel: carries one JSON value from `tool_reply` to the bridge
// connection waiting for it. Safe from any thread; send never blocks.
class ReplyChannel {
 public:
  // Delivers `value`; false (value dropped) when already sent or closed.
  bool send(json value) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || sent_) return false;
      value_ = std::move(value);
      sent_ = true;
    }
    // After the lock is released: a receiver woken while the sender still
    // held it would block on it at once and need a second wake-up.
    cv_.notify_all();
    return true;
  }
  // Waits up to `timeout` for the value; nullopt on time-out or close. The
  // value is handed over once: a later receive finds nothing.
  std::optional<json> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return sent_ || closed_; });
    std::optional<json> value = std::move(value_);
    value_.reset();
    return value;
  }
  // The receiver gives up: later sends are dropped.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<json> value_;
  bool sent_ = false;
  bool closed_ = false;
};

// Tool calls relayed to the page and not yet answered, by call id.
struct WaitingTable {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplyChannel>> calls;
};

struct Bridge {
  std::uint16_t port = 0;
  std::string token;  // 32 lower-case hex digits
  std::shared_ptr<WaitingTable> waiting = std::make_shared<WaitingTable>();
};

struct Job {
  std::uint64_t id = 0;
  std::optional<std::uint32_t> pid;  // empty while the turn is preparing
  // Every process the turn starts, preparation steps included; a stop ends
  // them all.
  std::shared_ptr<platform::ChildScope> children;
};

// The one Claude Code turn allowed at a time, and the worker threads that
// run turns (a stopped turn's worker may outlive its turn by one step).
struct Running {
  std::mutex mu;
  std::optional<Job> job;
  ThreadGroup workers;
};

// The update found by the last successful check; empty when it found none,
// before the first check, and once an install has taken it.
struct PendingUpdate {
  std::mutex mu;
  std::optional<updater::FoundUpdate> update;
};

inline std::atomic<bool> READY_TO_CLOSE{false};
inline std::atomic<std::uint64_t> NEXT_JOB_ID{0};
inline std::atomic<std::uint64_t> SIGN_IN_GENERATION{0};

}  // namespace brimvale
