// The tool bridge: line helpers shared by both ends, the application's
// server and the MCP process's client.
#include "bridge.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_raw.h"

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

std::chrono::milliseconds bridge_wait_for(const json& request, const BridgeLimits& limits) {
  auto text_is = [&](const char* key, const char* value) {
    auto it = request.find(key);
    return it != request.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  };
  if (text_is("method", "permission") || text_is("name", "delete_project")) return limits.long_wait;
  return limits.short_wait;
}

bool deliver_tool_reply(WaitingTable& waiting, std::uint64_t id, json result) {
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(waiting.mu);
    auto it = waiting.calls.find(id);
    if (it == waiting.calls.end()) return false;
    channel = std::move(it->second);
    waiting.calls.erase(it);
  }
  // Outside the table's lock, which every connection takes for each call.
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

  // Guards everything below. Admitted connections are kept so `stop` can
  // wake their threads; such a socket is closed only under this lock, so
  // `stop` never touches a descriptor number that has been reused.
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<int, std::shared_ptr<platform::Socket>> open;
  std::vector<std::shared_ptr<ReplyChannel>> live;  // calls being waited on
  std::size_t active = 0;  // connection threads not yet ended
  bool stopping = false;
  bool accepting = false;

  json relay(json request);
  // Reads one request line: true with the request when it carries the token,
  // false with the failure reply to send instead.
  bool admits(std::string_view line, json& out) const;
  void handle_bridge_connection(const platform::Socket& s, json first, std::string buffered, std::string unsent);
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

bool BridgeServer::Shared::admits(std::string_view line, json& out) const {
  std::string error;
  // Most requests are in the plain form, read in a fraction of the full reader's time.
  std::optional<json> request = plain_parse(line);
  if (!request) request = parse_json_line(line, error);
  if (!request) {
    out = failure_reply(TEXT_UNREADABLE + error);
    return false;
  }
  auto it = request->is_object() ? request->find("token") : request->end();
  if (!request->is_object() || it == request->end() || !it->is_string() ||
      !same_token(it->get_ref<const std::string&>(), token)) {
    out = failure_reply(TEXT_WRONG_TOKEN);
    return false;
  }
  out = std::move(*request);
  return true;
}

// Serves an admitted connection: the refusals it had not read yet, the
// request that carried the token, then every further line. Each reply must
// be taken by the client within the write time-out.
void BridgeServer::Shared::handle_bridge_connection(const platform::Socket& s, json first, std::string buffered,
                                                    std::string unsent) {
  if (!unsent.empty() && !platform::write_all(s, unsent, limits.write_timeout)) return;
  if (!platform::write_all(s, compact(relay(std::move(first))) + "\n", limits.write_timeout)) return;
  platform::LineReader reader(s.fd(), {.max_line = limits.max_line, .unfinished_last_line = false},
                              std::move(buffered));
  std::string line;
  for (;;) {
    // End of stream, a read error or an over-long line end the connection.
    if (reader.read(line) != platform::LineReader::Status::line) return;
    if (!valid_utf8(line)) return;
    if (is_blank(line)) continue;
    json request;
    json reply = admits(line, request) ? relay(std::move(request)) : std::move(request);
    if (!platform::write_all(s, compact(reply) + "\n", limits.write_timeout)) return;
  }
}

// A connection that has not yet sent a request with the token. These are all
// served by the accept thread without waiting on any one of them, so a
// stranger costs no thread, and is closed at its admission deadline whatever
// it does: never reading its refusals included.
struct BridgeServer::Pending {
  platform::Socket socket;
  std::chrono::steady_clock::time_point deadline;
  std::string in{};   // read, not yet a whole line
  std::string out{};  // refusals not yet taken by the client
  std::size_t refusals = 0;
  bool done = false;
};

BridgeServer::BridgeServer(host::App& app, std::string token, platform::Listener listener,
                           std::shared_ptr<WaitingTable> waiting, BridgeLimits limits,
                           ThreadStarter start_thread)
    : shared_(std::make_shared<Shared>(app, std::move(token), std::move(waiting), limits)),
      start_thread_(std::move(start_thread)),
      listener_(std::move(listener.socket)),
      port_(listener.port) {}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::serve_pending(Pending& p) {
  const BridgeLimits& limits = shared_->limits;
  // Enough for a large first request in one wake-up, but bounded, so one
  // fast sender cannot starve the others.
  for (std::size_t taken = 0; taken < limits::BRIDGE_PENDING_READ_SLICE;) {
    platform::Io got = platform::read_now(p.socket, p.in, platform::LineReader::CHUNK);
    if (got.status == platform::IoStatus::would_block) break;
    if (got.status != platform::IoStatus::done) {
      p.done = true;
      return;
    }
    taken += got.bytes;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = p.in.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(p.in.data() + start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > limits.max_line || !valid_utf8(line)) {
      p.done = true;
      return;
    }
    if (is_blank(line)) continue;
    json request;
    if (shared_->admits(line, request)) {
      p.in.erase(0, start);
      promote(p, std::move(request));
      p.done = true;
      return;
    }
    p.out += compact(request) + "\n";
    if (++p.refusals > limits.max_refusals || p.out.size() > limits::BRIDGE_MAX_UNREAD_REFUSALS) {
      (void)platform::send_now(p.socket, p.out);
      p.done = true;
      return;
    }
  }
  p.in.erase(0, start);
  if (p.in.size() > limits.max_line) {
    p.done = true;
    return;
  }
  if (!p.out.empty()) {
    platform::Io sent = platform::send_now(p.socket, p.out);
    if (sent.status == platform::IoStatus::done) p.out.erase(0, sent.bytes);
    else if (sent.status != platform::IoStatus::would_block) p.done = true;
  }
}

void BridgeServer::promote(Pending& p, json request) {
  auto sh = shared_;
  std::shared_ptr<platform::Socket> socket;
  try {
    socket = std::make_shared<platform::Socket>(std::move(p.socket));
  } catch (...) {
    return;
  }
  const int fd = socket->fd();
  std::unique_lock lock(sh->mu);
  if (sh->stopping || sh->open.size() >= sh->limits.max_connections) {
    *socket = platform::Socket();
    return;
  }
  try {
    sh->open.emplace(fd, socket);
    ++sh->active;
    lock.unlock();
    auto body = [sh, socket, request = std::move(request), buffered = std::move(p.in),
                 unsent = std::move(p.out)]() mutable {
      bridge_connection_thread(sh, socket, std::move(request), std::move(buffered), std::move(unsent));
    };
    if (start_thread_) start_thread_(std::move(body));
    else std::thread(std::move(body)).detach();
  } catch (...) {
    // No thread for it: close this one connection and keep serving.
    if (!lock.owns_lock()) lock.lock();
    if (sh->open.erase(fd) > 0) --sh->active;
    *socket = platform::Socket();
    sh->changed.notify_all();
  }
}

void BridgeServer::run() {
  using clock = std::chrono::steady_clock;
  auto sh = shared_;
  {
    std::lock_guard lock(sh->mu);
    if (sh->stopping) return;
    sh->accepting = true;
  }
  (void)platform::set_non_blocking(listener_, true);
  // In arrival order, so the oldest stranger is the first one given up when
  // newcomers need room.
  std::deque<Pending> pending;
  std::vector<platform::Waited> items;
  auto stopping = [&] {
    std::lock_guard lock(sh->mu);
    return sh->stopping;
  };
  while (!stopping()) {
    items.clear();
    items.push_back({.fd = listener_.fd()});
    std::optional<clock::time_point> first_deadline;
    for (const auto& p : pending) {
      items.push_back({.fd = p.socket.fd(), .want_write = !p.out.empty()});
      if (!first_deadline || p.deadline < *first_deadline) first_deadline = p.deadline;
    }
    std::chrono::milliseconds wait{-1};
    if (first_deadline) {
      wait = std::max(std::chrono::milliseconds{0},
                      std::chrono::ceil<std::chrono::milliseconds>(*first_deadline - clock::now()));
    }
    if (!platform::wait_any(items, wait)) {
      std::this_thread::sleep_for(limits::BRIDGE_ACCEPT_RETRY_PAUSE);
      continue;
    }
    if (stopping()) break;

    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (items[i + 1].readable || items[i + 1].writable) serve_pending(pending[i]);
    }
    const auto now = clock::now();
    std::erase_if(pending, [&](const Pending& p) { return p.done || p.deadline <= now; });

    if (!items[0].readable) continue;
    for (std::size_t n = 0; n < limits::BRIDGE_ACCEPT_BATCH; ++n) {
      auto accepted = platform::try_accept(listener_);
      if (!accepted) {
        // For example out of descriptors: let the strangers' deadlines free some.
        std::this_thread::sleep_for(limits::BRIDGE_ACCEPT_RETRY_PAUSE);
        break;
      }
      if (!*accepted) break;
      if (pending.size() >= std::max<std::size_t>(sh->limits.max_pending, 1)) pending.pop_front();
      pending.push_back({.socket = std::move(**accepted), .deadline = clock::now() + sh->limits.admission_deadline});
      // A client usually sends its request right after connecting: it is
      // often here already, and is served before anyone can push it out.
      serve_pending(pending.back());
      if (pending.back().done) pending.pop_back();
    }
  }
  pending.clear();
  std::lock_guard lock(sh->mu);
  sh->accepting = false;
  sh->changed.notify_all();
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

std::size_t BridgeServer::admitted_connections() const {
  std::lock_guard lock(shared_->mu);
  return shared_->open.size();
}

void BridgeServer::bridge_connection_thread(std::shared_ptr<Shared> sh, std::shared_ptr<platform::Socket> s,
                                            json first, std::string buffered, std::string unsent) {
  try {
    sh->handle_bridge_connection(*s, std::move(first), std::move(buffered), std::move(unsent));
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

BridgeClient::Attempt BridgeClient::attempt(const std::string& line, Reply& reply) {
  // A kept connection that the application closed (or that holds stray
  // bytes) is replaced before anything is sent on it.
  if (socket_ && (reader_->has_buffered() || !platform::idle_and_open(*socket_))) close();
  if (!socket_) {
    auto connected = platform::connect_loopback(port_);
    if (!connected) return Attempt::not_delivered;
    socket_.emplace(std::move(*connected));
    // With the time-out on the socket itself, each reply is waited for in
    // its read alone; without it the reader polls first.
    const bool timed = static_cast<bool>(platform::set_read_timeout(*socket_, options_.read_timeout));
    reader_ = std::make_unique<platform::LineReader>(
        socket_->fd(), platform::LineReader::Options{.max_line = options_.max_reply_line,
                                                     .unfinished_last_line = false,
                                                     .socket_read_timeout = timed ? options_.read_timeout
                                                                                  : std::chrono::milliseconds{0}});
  }
  if (!platform::write_all(*socket_, line)) {
    close();
    return Attempt::not_delivered;
  }
  if (reader_->read(reply.text, options_.read_timeout) != platform::LineReader::Status::line) {
    close();
    return Attempt::lost;
  }
  // Most replies are checked in one pass; the rest are read as values here.
  if (!plain_value(reply.text)) {
    std::string error;
    reply.value = parse_json_line(reply.text, error);
    if (!reply.value) {
      close();
      return Attempt::lost;
    }
  }
  return Attempt::replied;
}

BridgeClient::Reply BridgeClient::call_line(const std::string& line) {
  if (options_.before_send) options_.before_send(line);
  for (int i = 0; i < 2; ++i) {
    Reply reply;
    Attempt a = attempt(line, reply);
    if (a == Attempt::replied) return reply;
    if (a == Attempt::lost) break;  // it may have run: never send it again
  }
  return Reply{compact(failure_reply(TEXT_NOT_RUNNING)), std::nullopt};
}

json BridgeClient::call(json request) {
  if (!request.is_object()) request = json::object();
  request["token"] = token_;
  Reply reply = call_line(compact(request) + "\n");
  if (reply.value) return std::move(*reply.value);
  json value = json::parse(reply.text, nullptr, false);  // already known to be JSON
  return value.is_discarded() ? failure_reply(TEXT_NOT_RUNNING) : value;
}

}  // namespace brimvale
