#pragma once
// A loopback HTTP/1.1 server for tests: each route is a function that writes
// the raw response bytes itself, so a test can send exactly the headers,
// chunks, pauses and early ends it needs. One thread per connection; the
// destructor stops accepting, wakes handlers that wait, and joins every
// thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One accepted connection, as a handler sees it.
class HttpConn {
 public:
  virtual ~HttpConn() = default;
  // Writes raw bytes; false once the client is gone.
  virtual bool send(std::string_view bytes) = 0;
  // Waits until the server stops or `limit` passes, keeping the connection open.
  virtual void hold(std::chrono::milliseconds limit) = 0;

  // Sends a whole response with a Content-Length.
  bool respond(int status, const std::string& body, const std::string& extra_headers = "") {
    return send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n" + extra_headers + "\r\n" + body);
  }
  // Sends one chunk of a chunked body (an empty one ends it).
  bool chunk(std::string_view bytes) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return send(std::string(size) + std::string(bytes) + "\r\n");
  }
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConn&)>;

  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Answers `path` (exactly, query included) with `handler`; others get a 404.
  void route(const std::string& path, Handler handler);
  std::string base() const;
  std::string url(const std::string& path) const { return base() + path; }
  // Every request received so far, in order.
  std::vector<HttpRequest> requests();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace brimvale::testing
