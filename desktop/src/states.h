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

#include "platform/wake.h"
#include "update_feed.h"
#include "core/worker_pool.h"

namespace brimvale {

namespace platform {
class ChildScope;
}

using json = nlohmann::json;

// One-shot channel: carries one JSON value from `tool_reply` to the bridge
// connection waiting for it. Safe from any thread; send never blocks. The
// receiver sleeps on the state word itself, so a hand-over costs the sender
// one wake-up call, and none when nobody is asleep yet.
class ReplyChannel {
 public:
  // Delivers `value`; false (value dropped) when already sent or closed.
  bool send(json value) {
    std::uint32_t before;
    {
      // The receiver's lock waits for this one, so it sees the value once it
      // sees SENT.
      std::lock_guard lock(mu_);
      if (!leave_open(SENT, before)) return false;
      value_ = std::move(value);
    }
    if (before == OPEN_WAITED_ON) platform::wake_all(state_);
    return true;
  }
  // Waits up to `timeout` for the value; nullopt on time-out or close. The
  // value is handed over once: a later receive finds nothing.
  std::optional<json> receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint32_t s = state_.load(std::memory_order_acquire);
    while (s == OPEN || s == OPEN_WAITED_ON) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      // Tell senders to wake us before going to sleep.
      if (s == OPEN && !state_.compare_exchange_weak(s, OPEN_WAITED_ON, std::memory_order_acq_rel)) continue;
      platform::wait_while(state_, OPEN_WAITED_ON, deadline);
      s = state_.load(std::memory_order_acquire);
    }
    std::lock_guard lock(mu_);
    std::optional<json> value = std::move(value_);
    value_.reset();
    return value;
  }
  // The receiver gives up: later sends are dropped.
  void close() {
    std::uint32_t before;
    {
      std::lock_guard lock(mu_);
      if (!leave_open(CLOSED, before)) return;
    }
    if (before == OPEN_WAITED_ON) platform::wake_all(state_);
  }

 private:
  static constexpr std::uint32_t OPEN = 0, OPEN_WAITED_ON = 1, SENT = 2, CLOSED = 3;
  // Moves from either open state to `to`, against a receiver that marks
  // itself asleep at the same moment; `before` tells whether it did.
  bool leave_open(std::uint32_t to, std::uint32_t& before) {
    before = state_.load(std::memory_order_relaxed);
    do {
      if (before != OPEN && before != OPEN_WAITED_ON) return false;
    } while (!state_.compare_exchange_weak(before, to, std::memory_order_acq_rel));
    return true;
  }
  std::mutex mu_;  // guards value_ and every change away from the open states
  std::optional<json> value_;
  std::atomic<std::uint32_t> state_{OPEN};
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
