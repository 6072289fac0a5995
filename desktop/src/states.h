#pragma once
// The long-lived desktop states that commands receive by name (`bridge`,
// `running`, `pending`) and the process-wide statics beside them. All are
// created by the setup hook and live until the process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
//
// The receiver may give the channel a writer. send then hands the value to
// it at once, on the sender's thread and under the channel's lock: the
// answer leaves without first waking the receiver's thread, and it can never
// be written after the receiver has given up. A receiver that waits on
// something else than this channel (its connection) also gives a wake,
// called when a delivery needs it: one the writer did not take or finish.
class ReplyChannel {
 public:
  // Writes what it can of the answer's line without waiting and returns the
  // bytes still to be written (empty when all went), or nullopt to leave the
  // value to the receiver. Must not block.
  using Writer = std::function<std::optional<std::string>(const json& value)>;
  // Must not block.
  using Wake = std::function<void()>;

  // What arrived: nothing (time-out or close), a value for the receiver, or
  // an answer its writer took, with the part of its line left to write.
  struct Delivery {
    std::optional<json> value;
    std::optional<std::string> unwritten;
    bool arrived() const { return value.has_value() || unwritten.has_value(); }
  };

  ReplyChannel() = default;
  explicit ReplyChannel(Writer writer, Wake wake = {}) : writer_(std::move(writer)), wake_(std::move(wake)) {}

  // Delivers `value`; false (value dropped) when already sent or closed.
  bool send(json value) {
    bool notify = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || arrived_) return false;
      arrived_ = true;
      if (writer_) {
        try {
          unwritten_ = writer_(value);
        } catch (...) {
          unwritten_.reset();  // nothing was written: the receiver writes it
        }
      }
      if (!unwritten_) value_ = std::move(value);
      if (wake_ && (value_ || !unwritten_->empty())) wake_();
      notify = cv_waiters_ > 0;
    }
    // Outside the lock, so the woken receiver does not block on it at once.
    if (notify) cv_.notify_all();
    return true;
  }
  // Waits up to `timeout` for a delivery; nothing on time-out or close. A
  // delivery is handed over once: a later wait finds nothing.
  Delivery wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!arrived_ && !closed_ && timeout.count() > 0) {
      ++cv_waiters_;
      cv_.wait_for(lock, timeout, [&] { return arrived_ || closed_; });
      --cv_waiters_;
    }
    Delivery d{std::move(value_), std::move(unwritten_)};
    value_.reset();
    unwritten_.reset();
    return d;
  }
  // Waits up to `timeout` for the value; nullopt on time-out or close, and
  // when a writer took it.
  std::optional<json> receive(std::chrono::milliseconds timeout) { return wait(timeout).value; }
  // The receiver gives up: later sends are dropped, and the writer and the
  // wake are never called again.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      writer_ = nullptr;
      wake_ = nullptr;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Writer writer_;
  Wake wake_;
  int cv_waiters_ = 0;
  bool arrived_ = false;
  std::optional<json> value_;
  std::optional<std::string> unwritten_;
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
