#pragma once
// The local tool bridge between an MCP process and the running application.
//
// One TCP connection on 127.0.0.1 carries request/reply pairs, one compact
// JSON value per line. The application side (BridgeServer) checks each
// request's token, hands it to the page as the event `brimvale-tool` under a
// fresh call id, and waits for the page's `tool_reply` through the shared
// `WaitingTable`. The MCP side (BridgeClient) sends one request and reads one
// reply; every failure of the relay comes back as {"ok":false,"summary":...}.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "app_limits.h"
#include "platform/lines.h"
#include "platform/net.h"
#include "platform/wake.h"
#include "core/text.h"

namespace brimvale {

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

inline constexpr const char* BRIDGE_EVENT = "brimvale-tool";
inline constexpr const char* TEXT_NOT_RUNNING = "Brimvale is not running, or its window is closed";
inline constexpr const char* TEXT_UNREADABLE = "unreadable request: ";
inline constexpr const char* TEXT_WRONG_TOKEN = "refused: wrong token";
inline constexpr const char* TEXT_NO_WINDOW = "the Brimvale window is not available";
inline constexpr const char* TEXT_NO_ANSWER =
    "Brimvale did not answer \u2014 is its window open on the dashboard or a project?";

// {"ok":false,"summary":summary}: the shape of a failed tool, so the MCP side
// treats a relay failure like any tool that failed.
json failure_reply(const std::string& summary);

// Reads one line of untrusted text as JSON without throwing: the value, or
// nullopt with the reader's description of the fault in `error`.
std::optional<json> parse_json_line(std::string_view text, std::string& error);

// Compact JSON text of `value` (members sorted by name), invalid UTF-8 in
// strings replaced by U+FFFD instead of throwing. No line feed.
std::string compact(const json& value);

// ---------------------------------------------------------------------------
// Application side.

struct BridgeLimits {
  std::chrono::milliseconds short_wait = limits::BRIDGE_WAIT_SHORT;
  std::chrono::milliseconds long_wait = limits::BRIDGE_WAIT_LONG;
  std::chrono::milliseconds admission_deadline = limits::BRIDGE_ADMISSION_DEADLINE;
  std::chrono::milliseconds write_timeout = limits::BRIDGE_WRITE_TIMEOUT;
  std::size_t max_line = limits::BRIDGE_MAX_REQUEST_LINE;
  std::size_t max_connections = limits::BRIDGE_MAX_CONNECTIONS;
  std::size_t max_pending = limits::BRIDGE_MAX_PENDING;
  std::size_t max_refusals = limits::BRIDGE_MAX_REFUSALS;
};

// How long a relayed request waits for the page: long for permission
// questions and project deletion, short for everything else.
std::chrono::milliseconds bridge_wait_for(const json& request, const BridgeLimits& limits);

// The `tool_reply` body: takes the waiting call `id` out of `waiting` and
// hands it `result`. False when no call with that id is waiting (never
// issued, already answered or given up); the result is then dropped.
bool deliver_tool_reply(WaitingTable& waiting, std::uint64_t id, json result);

// Accepts bridge connections. Until a connection has sent a request with the
// token it is served by the accept loop itself, among all such strangers,
// and closed at its admission deadline whatever it does; when more strangers
// wait than `max_pending`, the one that came first is closed. A connection
// that sent the token gets a thread of its own (at most `max_connections`).
// `run` is the accept loop; `stop` (tests, shutdown) closes the listener and
// every open connection, gives up every waiting call and returns once all
// connection threads have ended. `app` must outlive the server.
class BridgeServer {
 public:
  // Starts `body` on a thread of its own; throws when it cannot.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  // `start_thread` defaults to a detached std::thread: stop() waits for every
  // connection thread to end, so none outlives the server. Tests pass one that fails.
  BridgeServer(host::App& app, std::string token, platform::Listener listener,
               std::shared_ptr<WaitingTable> waiting, BridgeLimits limits = {},
               ThreadStarter start_thread = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Blocks until `stop`; accept errors are skipped after a short pause.
  void run();
  void stop();
  // Connections that sent the token and still hold their thread.
  std::size_t admitted_connections() const;

 private:
  struct Shared;
  struct Pending;
  static void bridge_connection_thread(std::shared_ptr<Shared> sh, std::shared_ptr<platform::Socket> s, json first,
                                       std::string buffered, std::string unsent);
  // Reads and answers what a stranger sent; admits it on the token.
  void serve_pending(Pending& p);
  void promote(Pending& p, json request);
  std::shared_ptr<Shared> shared_;
  ThreadStarter start_thread_;
  platform::Socket listener_;
  std::uint16_t port_;
};

// ---------------------------------------------------------------------------
// MCP side.

struct BridgeClientOptions {
  std::chrono::milliseconds read_timeout = limits::BRIDGE_CLIENT_READ_TIMEOUT;
  std::size_t max_reply_line = limits::BRIDGE_MAX_REPLY_LINE;
  // Called with each request line before it is sent. Tests pass one that
  // throws, to see a relay fail midway.
  std::function<void(const std::string& line)> before_send;
};

// One kept connection to the application's bridge. Not thread-safe: the MCP
// server uses it from its one thread.
class BridgeClient {
 public:
  BridgeClient(std::uint16_t port, std::string token, BridgeClientOptions options = {});

  // Sends `request` with the token set (replacing any `token` member) and
  // returns the reply line's value. Never fails: a relay failure is a
  // failure_reply. The request is sent a second time only when the first
  // attempt certainly did not deliver it (connect or write failure); a lost
  // or unreadable reply is never answered by sending again, so no tool runs
  // twice.
  json call(json request);

  // A reply line and, when reading it took the full JSON reader (it is not
  // in the plain form of json_raw.h), its value.
  struct Reply {
    std::string text;
    std::optional<json> value;
  };
  // As call, for a request already written as its line: compact JSON with
  // the token set, ending in a line feed. The reply's text is JSON; a relay
  // failure comes back as the compact text of a failure_reply.
  Reply call_line(const std::string& line);

  bool connected() const { return socket_.has_value(); }
  void close();

 private:
  enum class Attempt { replied, not_delivered, lost };
  Attempt attempt(const std::string& line, Reply& reply);

  std::uint16_t port_;
  std::string token_;
  BridgeClientOptions options_;
  std::optional<platform::Socket> socket_;
  std::unique_ptr<platform::LineReader> reader_;
};

}  // namespace brimvale
