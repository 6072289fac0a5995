// The tool bridge: line helpers shared by both ends, the application's
// server and the MCP process's client.
#include "bridge.h"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brimvale {

namespace {

// Deeper values are refused before parsing: writing them out again recurses
// once per level.
constexpr std::size_t MAX_JSON_DEPTH = 512;

bool too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

json failure_reply(const std::string& summary) {
  return json{{"ok", false}, {"summary", summary}};
}

std::optional<json> parse_json_line(std::string_view text, std::string& error) {
  if (too_deep(text)) {
    error = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    return std::nullopt;
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // Syntax faults and numbers out of range both land here.
    error = e.what();
    return std::nullopt;
  }
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool same_token(std::string_view given, std::string_view expected) {
  std::size_t n = std::max(given.size(), expected.size());
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

std::chrono::milliseconds bridge_wait_for(const json& request, const BridgeLimits& limits) {
  auto text_is = [&](const char* key, const char* value) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  };
  if (text_is("method", "permission") || text_is("name", "delete_project")) return limits.long_wait;
  return limits.short_wait;
}

bool deliver_tool_reply(WaitingTable& waiting, std::uint64_t id, json result) {
  std::lock_guard lock(waiting.mu);
  auto it = waiting.calls.find(id);
  if (it == waiting.calls.end()) return false;
  auto channel = std::move(it->second);
  waiting.calls.erase(it);
  channel->send(std::move(result));  // dropped when the waiter already gave up
  return true;
}

// ---------------------------------------------------------------------------
// Application side.

struct BridgeServer::Shared {
  Shared(host::App& a, std::string t, std::shared_ptr<WaitingTable> w, BridgeLimits l)
      : app(a), token(std::move(t)), waiting(std::move(w)), limits(l) {}

  host::App& app;
  const std::string token;
  const std::shared_ptr<WaitingTable> waiting;
  const BridgeLimits limits;
  std::atomic<std::uint64_t> next_id{1};

  // Guards everything below. Open sockets are kept so `stop` can wake their
  // threads; a socket is closed only under this lock, so `stop` never
  // touches a descriptor number that has been reused.
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<int, std::shared_ptr<platform::Socket>> open;
  std::vector<std::shared_ptr<ReplyChannel>> live;  // calls being waited on
  std::size_t active = 0;
  bool stopping = false;
  bool accepting = false;

  json relay(json request);
  json answer(std::string_view line, bool& admitted);
  void handle_bridge_connection(const platform::Socket& s);
};

json BridgeServer::Shared::relay(json request) {
  const std::uint64_t id = next_id.fetch_add(1);
  auto channel = std::make_shared<ReplyChannel>();
  {
    std::lock_guard lock(waiting->mu);
    waiting->calls[id] = channel;
  }
  auto forget = [&] {
    std::lock_guard lock(waiting->mu);
    waiting->calls.erase(id);
  };

  request.erase("token");
  request["id"] = id;
  bool emitted = false;
  try {
    emitted = app.emit(BRIDGE_EVENT, request);
  } catch (...) {
    emitted = false;
  }
  if (!emitted) {
    forget();
    return failure_reply(TEXT_NO_WINDOW);
  }

  {
    std::lock_guard lock(mu);
    if (stopping) channel->close();
    else live.push_back(channel);
  }
  std::optional<json> value = channel->receive(bridge_wait_for(request, limits));
  forget();
  channel->close();
  // An answer that slipped in between the time-out and the removal still counts.
  if (!value) value = channel->receive(std::chrono::milliseconds{0});
  {
    std::lock_guard lock(mu);
    live.erase(std::remove(live.begin(), live.end(), channel), live.end());
  }
  if (!value) return failure_reply(TEXT_NO_ANSWER);
  return std::move(*value);
}

json BridgeServer::Shared::answer(std::string_view line, bool& admitted) {
  std::string error;
  std::optional<json> request = parse_json_line(line, error);
  if (!request) return failure_reply(TEXT_UNREADABLE + error);
  auto it = request->is_object() ? request->find("token") : request->end();
  if (!request->is_object() || it == request->end() || !it->is_string() ||
      !same_token(it->get_ref<const std::string&>(), token)) {
    return failure_reply(TEXT_WRONG_TOKEN);
  }
  admitted = true;
  return relay(std::move(*request));
}

void BridgeServer::Shared::handle_bridge_connection(const platform::Socket& s) {
  using clock = std::chrono::steady_clock;
  platform::LineReader reader(s.fd(), {.max_line = limits.max_line, .unfinished_last_line = false});
  const auto deadline = clock::now() + limits.admission_deadline;
  bool admitted = false;
  std::string line;
  for (;;) {
    std::chrono::milliseconds wait{0};  // no deadline once admitted
    if (!admitted) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (wait.count() <= 0) return;
    }
    // End of stream, a read error, the admission deadline or an over-long
    // line all end the connection.
    if (reader.read(line, wait) != platform::LineReader::Status::line) return;
    if (!valid_utf8(line)) return;
    if (is_blank(line)) continue;
    json reply = answer(line, admitted);
    if (!platform::write_all(s, compact(reply) + "\n")) return;
  }
}

BridgeServer::BridgeServer(host::App& app, std::string token, platform::Listener listener,
                           std::shared_ptr<WaitingTable> waiting, BridgeLimits limits,
                           ThreadStarter start_thread)
    : shared_(std::make_shared<Shared>(app, std::move(token), std::move(waiting), limits)),
      start_thread_(std::move(start_thread)),
      listener_(std::move(listener.socket)),
      port_(listener.port) {}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::run() {
  auto sh = shared_;
  {
    std::lock_guard lock(sh->mu);
    if (sh->stopping) return;
    sh->accepting = true;
  }
  for (;;) {
    auto accepted = platform::accept_connection(listener_);
    if (accepted) {
      admit(std::move(*accepted));
      continue;
    }
    {
      std::lock_guard lock(sh->mu);
      if (sh->stopping) break;
    }
    std::this_thread::sleep_for(limits::BRIDGE_ACCEPT_RETRY_PAUSE);
  }
  std::lock_guard lock(sh->mu);
  sh->accepting = false;
  sh->changed.notify_all();
}

void BridgeServer::admit(platform::Socket accepted) {
  auto sh = shared_;
  std::shared_ptr<platform::Socket> socket;
  try {
    socket = std::make_shared<platform::Socket>(std::move(accepted));
  } catch (...) {
    return;  // `accepted` closes
  }
  const int fd = socket->fd();
  std::unique_lock lock(sh->mu);
  if (sh->stopping || sh->active >= sh->limits.max_connections) {
    *socket = platform::Socket();
    return;
  }
  try {
    sh->open.emplace(fd, socket);
    ++sh->active;
    lock.unlock();
    auto body = [sh, socket] { bridge_connection_thread(sh, socket); };
    if (start_thread_) start_thread_(body);
    else std::thread(body).detach();
  } catch (...) {
    // No thread for it: close this one connection and keep serving.
    if (!lock.owns_lock()) lock.lock();
    if (sh->open.erase(fd) > 0) --sh->active;
    *socket = platform::Socket();
    sh->changed.notify_all();
  }
}

void BridgeServer::stop() {
  auto sh = shared_;
  std::unique_lock lock(sh->mu);
  if (!sh->stopping) {
    sh->stopping = true;
    listener_.shutdown_both();
    for (auto& [fd, socket] : sh->open) socket->shutdown_both();
    for (auto& channel : sh->live) channel->close();
  }
  sh->changed.wait(lock, [&] { return sh->active == 0 && !sh->accepting; });
}

void BridgeServer::bridge_connection_thread(std::shared_ptr<Shared> sh, std::shared_ptr<platform::Socket> s) {
  try {
    sh->handle_bridge_connection(*s);
  } catch (...) {
    // A broken invariant in one connection must not end the application.
  }
  std::lock_guard lock(sh->mu);
  sh->open.erase(s->fd());
  *s = platform::Socket();
  --sh->active;
  sh->changed.notify_all();
}

// ---------------------------------------------------------------------------
// MCP side.

BridgeClient::BridgeClient(std::uint16_t port, std::string token, BridgeClientOptions options)
    : port_(port), token_(std::move(token)), options_(options) {}

void BridgeClient::close() {
  reader_.reset();
  socket_.reset();
}

BridgeClient::Attempt BridgeClient::attempt(const std::string& line, json& reply) {
  // A kept connection that the application closed (or that holds stray
  // bytes) is replaced before anything is sent on it.
  if (socket_ && (reader_->has_buffered() || !platform::idle_and_open(*socket_))) close();
  if (!socket_) {
    auto connected = platform::connect_loopback(port_);
    if (!connected) return Attempt::not_delivered;
    socket_.emplace(std::move(*connected));
    reader_ = std::make_unique<platform::LineReader>(
        socket_->fd(), platform::LineReader::Options{.max_line = options_.max_reply_line, .unfinished_last_line = false});
  }
  if (!platform::write_all(*socket_, line)) {
    close();
    return Attempt::not_delivered;
  }
  std::string text;
  if (reader_->read(text, options_.read_timeout) != platform::LineReader::Status::line) {
    close();
    return Attempt::lost;
  }
  std::string error;
  auto value = parse_json_line(text, error);
  if (!value) {
    close();
    return Attempt::lost;
  }
  reply = std::move(*value);
  return Attempt::replied;
}

json BridgeClient::call(json request) {
  if (!request.is_object()) request = json::object();
  request["token"] = token_;
  const std::string line = compact(request) + "\n";
  for (int i = 0; i < 2; ++i) {
    json reply;
    Attempt a = attempt(line, reply);
    if (a == Attempt::replied) return reply;
    if (a == Attempt::lost) break;  // it may have run: never send it again
  }
  return failure_reply(TEXT_NOT_RUNNING);
}

}  // namespace brimvale
