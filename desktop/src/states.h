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

#include <nlohmann/json.hpp>

#include "bridge.h"
#include "update_feed.h"
#include "core/worker_pool.h"

namespace brimvale {

namespace platform {
class ChildScope;
}

using json = nlohmann::json;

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
  std::shared_ptr<platform::ChildScope> children{};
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
// Bumped each time the page keeps its window open (`stay_open`): a close
// fallback set before then does nothing.
inline std::atomic<std::uint64_t> CLOSE_STAYS{0};
// The page keeps its window open: every close fallback already set does nothing.
inline void stay_open() { CLOSE_STAYS.fetch_add(1); }
inline std::atomic<std::uint64_t> NEXT_JOB_ID{0};
inline std::atomic<std::uint64_t> SIGN_IN_GENERATION{0};

}  // namespace brimvale
