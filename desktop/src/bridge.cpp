// The tool bridge: line helpers shared by both ends, the application's
// server and the MCP process's client.
#include "bridge.h"

#include <algorithm>
#include <deque>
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

// Whether `value` is surely no longer than `budget` bytes of compact JSON:
// counts string bytes and a few per value, and stops as soon as the budget
// runs out, so a large value costs no more than a small one to look at.
bool fits_within(const json& value, std::size_t budget) {
  std::size_t used = 0;
  auto visit = [&](auto& self, const json& v) -> bool {
    // Quotes, separators, a number's or a literal's digits: at most 24 bytes
    // before any escaping, which writes a string's byte as at most 6.
    used += 24;
    if (v.is_string()) used += 6 * v.get_ref<const std::string&>().size();
    if (used > budget) return false;
    if (v.is_object()) {
      for (const auto& [key, member] : v.items()) {
        used += 6 * key.size();
        if (!self(self, member)) return false;
      }
    } else if (v.is_array()) {
      for (const auto& member : v)
        if (!self(self, member)) return false;
    }
    return used <= budget;
  };
  return visit(visit, value);
}

// Waits up to `wait` for the answer on `channel` while blocked on the
// connection `s` itself, not on the channel: an answer that the page's
// thread wrote whole needs nobody woken, and this thread wakes only when the
// client sends its next request, which it must read anyway. An answer left
// to this thread raises `wake`. When the client sends more (or closes)
// before its answer came, the rest of the wait is on the channel alone.
ReplyChannel::Delivery wait_on_connection(ReplyChannel& channel, const platform::Socket& s, platform::Wakeup& wake,
                                          std::chrono::milliseconds wait) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + wait;
  auto left = [&] {
    return std::max(std::chrono::milliseconds{0}, std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()));
  };
  // Answered already (the page answered inside the event call): no wait.
  if (ReplyChannel::Delivery got = channel.wait(std::chrono::milliseconds{0}); got.arrived()) return got;
  for (;;) {
    platform::SocketOrWakeup ready = platform::wait_readable(s, wake, left());
    if (ready.woken) wake.clear();
    ReplyChannel::Delivery got = channel.wait(std::chrono::milliseconds{0});
    if (got.arrived()) return got;
    if (ready.socket) return channel.wait(left());
    // Neither: the time is up. Woken with nothing: a raise left over from an
    // earlier answer that came while the wait was on the channel.
    if (!ready.woken) return got;
  }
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
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(waiting.mu);
    auto it = waiting.calls.find(id);
    if (it == waiting.calls.end()) return false;
    channel = std::move(it->second);
    waiting.calls.erase(it);
  }
  // Outside the table's lock: sending may write the answer to its connection.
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

  // Relays one admitted request to the page and waits for its answer; the
  // bytes of the reply line still to be written on `s` (empty when the
  // page's thread wrote all of it). With `wake`, and no further request
  // read ahead, the wait is on the connection and `wake` together (see
  // wait_on_connection).
  std::string relay(json request, const platform::Socket& s, platform::Wakeup* wake);
  // Reads one request line: true with the request when it carries the token,
  // false with the failure reply to send instead.
  bool admits(std::string_view line, json& out) const;
  void handle_bridge_connection(const platform::Socket& s, json first, std::string buffered, std::string unsent);
};

std::string BridgeServer::Shared::relay(json request, const platform::Socket& s, platform::Wakeup* wake) {
  const std::uint64_t id = next_id.fetch_add(1);
  // A small answer is written by the thread that delivers it (the page's),
  // without waiting: waking this thread to write it would add a hop to every
  // call. A large one is left to this thread, off the page's thread.
  auto channel = std::make_shared<ReplyChannel>([&s](const json& value) -> std::optional<std::string> {
    if (!fits_within(value, limits::BRIDGE_DIRECT_REPLY_MAX)) return std::nullopt;
    std::string line = compact(value) + "\n";
    platform::Io sent = platform::send_now(s, line);
    // Whatever did not go (a full buffer, a failure) is this thread's to
    // write, or to fail on, after the wait.
    if (sent.status == platform::IoStatus::done) line.erase(0, sent.bytes);
    return line;
  }, wake ? ReplyChannel::Wake([wake] { wake->raise(); }) : ReplyChannel::Wake());
  // However this call ends, its id leaves `waiting` and the writer, which
  // holds `s`, is never called again.
  struct Ending {
    WaitingTable& waiting;
    std::uint64_t id;
    ReplyChannel& channel;
    void now() {
      {
        std::lock_guard lock(waiting.mu);
        waiting.calls.erase(id);
      }
      channel.close();
    }
    ~Ending() { now(); }
  } ending{*waiting, id, *channel};
  {
    std::lock_guard lock(waiting->mu);
    waiting->calls[id] = channel;
  }

  request.erase("token");
  request["id"] = id;
  bool emitted = false;
  try {
    emitted = app.emit(BRIDGE_EVENT, request);
  } catch (...) {
    emitted = false;
  }
  if (!emitted) {
    ending.now();
    return compact(failure_reply(TEXT_NO_WINDOW)) + "\n";
  }

  {
    std::lock_guard lock(mu);
    if (stopping) channel->close();
    else live.push_back(channel);
  }
  const auto wait = bridge_wait_for(request, limits);
  ReplyChannel::Delivery got = wake ? wait_on_connection(*channel, s, *wake, wait) : channel->wait(wait);
  ending.now();
  // An answer that slipped in between the time-out and the removal still counts.
  if (!got.arrived()) got = channel->wait(std::chrono::milliseconds{0});
  {
    std::lock_guard lock(mu);
    live.erase(std::remove(live.begin(), live.end(), channel), live.end());
  }
  if (got.unwritten) return std::move(*got.unwritten);
  return compact(got.value ? *got.value : failure_reply(TEXT_NO_ANSWER)) + "\n";
}

bool BridgeServer::Shared::admits(std::string_view line, json& out) const {
  std::string error;
  std::optional<json> request = parse_json_line(line, error);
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
  // Without a wake-up (no descriptor to spare) the waits are on the channel alone.
  std::optional<platform::Wakeup> wakeup;
  try {
    wakeup.emplace();
  } catch (const std::exception&) {
  }
  platform::LineReader reader(s.fd(), {.max_line = limits.max_line, .unfinished_last_line = false},
                              std::move(buffered));
  // A request read ahead is not seen by a wait on the connection.
  auto wake = [&]() -> platform::Wakeup* { return wakeup && !reader.has_buffered() ? &*wakeup : nullptr; };
  auto write_rest = [&](const std::string& rest) {
    return rest.empty() || platform::write_all(s, rest, limits.write_timeout);
  };
  if (!write_rest(relay(std::move(first), s, wake()))) return;
  std::string line;
  for (;;) {
    // End of stream, a read error or an over-long line end the connection.
    if (reader.read(line) != platform::LineReader::Status::line) return;
    if (!valid_utf8(line)) return;
    if (is_blank(line)) continue;
    json request;
    if (!write_rest(admits(line, request) ? relay(std::move(request), s, wake()) : compact(request) + "\n")) return;
  }
}

// A connection that has not yet sent a request with the token. These are all
// served by the accept thread without waiting on any one of them, so a
// stranger costs no thread, and is closed at its admission deadline whatever
// it does: never reading its refusals included.
struct BridgeServer::Pending {
  platform::Socket socket;
  std::chrono::steady_clock::time_point deadline;
  std::string in;   // read, not yet a whole line
  std::string out;  // refusals not yet taken by the client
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

BridgeClient::Attempt BridgeClient::attempt(const std::string& line, json& reply) {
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
