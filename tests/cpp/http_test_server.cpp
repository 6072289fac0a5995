/*
 * Accepts loopback connections on one thread and answers one request per connection on a thread of
 * its own. The request's path picks a handler, which writes raw bytes back through a small adapter
 * over the socket. The threads share one state object, whose mutex guards the routes, the request
 * log, the open sockets and the stop flag. Shutdown sets that flag, wakes blocked threads and then
 * joins them.
 */
#include "http_test_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/net.h"

namespace brimvale::testing {

struct HttpTestServer::State {
  platform::Listener listener;
  std::thread accept_thread;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::vector<HttpRequest> requests;
  // Borrowed pointers: serve() adds and removes its own socket under mu, so the destructor,
  // holding mu, finds only live ones.
  std::vector<platform::Socket*> open;
  std::vector<std::thread> conn_threads;

  void accept_loop();
  void serve(platform::Socket& socket);
};

namespace {

class SocketConn : public HttpConn {
 public:
  SocketConn(HttpTestServer::State& state, platform::Socket& socket) : state_(state), socket_(socket) {}
  bool send(std::string_view bytes) override { return platform::write_all(socket_, bytes); }
  void hold(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_.mu);
    // The predicate reads stopping under mu, so a stop set before the wait begins ends it at once.
    state_.cv.wait_for(lock, limit, [&] { return state_.stopping; });
  }

 private:
  HttpTestServer::State& state_;
  platform::Socket& socket_;
};

HttpRequest parse_request(const std::string& head) {
  HttpRequest req;
  auto line_end = head.find("\r\n");
  if (line_end == std::string::npos) return req;
  std::string line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp1 != std::string::npos && sp2 != std::string::npos) {
    req.method = line.substr(0, sp1);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the path is the 4 characters from
    // index 4, "/a?b".
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  std::size_t pos = line_end + 2;
  for (;;) {
    auto end = head.find("\r\n", pos);
    // An empty line (end == pos) closes the headers; anything after it is ignored.
    if (end == std::string::npos || end == pos) break;
    std::string h = head.substr(pos, end - pos);
    auto colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A repeated header keeps its last value.
      req.headers[name] = value;
    }
    pos = end + 2;
  }
  return req;
}

}  // namespace

void HttpTestServer::State::accept_loop() {
  for (;;) {
    auto s = platform::accept_connection(listener.socket);
    if (!s) return;
    std::lock_guard lock(mu);
    if (stopping) return;
    // The lambda's call operator is const, so a socket captured by value could not bind to
    // serve()'s non-const reference; the shared_ptr gets round that and keeps the socket alive
    // while serve() runs.
    conn_threads.emplace_back([this, sock = std::make_shared<platform::Socket>(std::move(*s))] { serve(*sock); });
  }
}

void HttpTestServer::State::serve(platform::Socket& socket) {
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    open.push_back(&socket);
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(socket.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  HttpRequest req = parse_request(head);
  // Copied out so that it runs without mu: hold() locks mu itself and would deadlock otherwise.
  Handler handler;
  {
    std::lock_guard lock(mu);
    requests.push_back(req);
    auto it = routes.find(req.path);
    if (it != routes.end()) handler = it->second;
  }
  SocketConn conn(*this, socket);
  if (handler) {
    handler(req, conn);
  } else {
    conn.respond(404, "not found", "Connection: close\r\n");
  }
  std::lock_guard lock(mu);
  open.erase(std::remove(open.begin(), open.end(), &socket), open.end());
}

HttpTestServer::HttpTestServer() : state_(std::make_unique<State>()) {
  auto l = platform::bind_loopback();
  if (!l) throw std::runtime_error("cannot listen: " + l.error());
  state_->listener = std::move(*l);
  state_->accept_thread = std::thread([s = state_.get()] { s->accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    // Ends a recv() that is still waiting for a request head, so that thread can be joined.
    for (auto* s : state_->open) s->shutdown_both();
  }
  state_->cv.notify_all();
  state_->listener.socket.shutdown_both();
  // Joined with mu released, since the accept loop and serve() both need it to finish.
  state_->accept_thread.join();
  // No new threads start once stopping is set and the accept thread is gone.
  for (auto& t : state_->conn_threads) t.join();
}

void HttpTestServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mu);
  // A second call for the same path replaces the handler; connections already being answered keep
  // their copy.
  state_->routes[path] = std::move(handler);
}

std::string HttpTestServer::base() const { return "http://127.0.0.1:" + std::to_string(state_->listener.port); }

std::vector<HttpRequest> HttpTestServer::requests() {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace brimvale::testing
