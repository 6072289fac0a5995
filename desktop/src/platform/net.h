#pragma once
// Loopback TCP sockets: owners that close on destruction, close-on-exec
// everywhere, EINTR retried, and writes that never raise SIGPIPE.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace brimvale::platform {

// Owns one socket descriptor; move-only, closed in the destructor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }
  // Shuts both directions down so a thread blocked in read wakes up.
  void shutdown_both();

 private:
  int fd_ = -1;
};

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// Binds a TCP listener to 127.0.0.1 with a port the system picks (port 0
// unless `port` is given) and reads the port back.
Result<Listener> bind_loopback(std::uint16_t port = 0);

// Waits for the next connection; an error when the listener is closed.
Result<Socket> accept_connection(const Socket& listener);

// Connects to 127.0.0.1:`port`.
Result<Socket> connect_loopback(std::uint16_t port);

// Writes all of `data`; false on any failure (a closed peer included).
bool write_all(const Socket& s, std::string_view data);

// True when nothing is waiting to be read and the peer has not closed or
// reset the connection: a kept connection is fit to carry a new request.
bool idle_and_open(const Socket& s);

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending
// the process (standard output of the MCP mode included).
void ignore_broken_pipe();

// Reads newline-terminated lines from a socket, with a cap on line length.
class LineReader {
 public:
  enum class Status { line, eof, too_long, timeout, error };
  explicit LineReader(const Socket& s, std::size_t max_line) : s_(s), max_(max_line) {}
  // Reads the next line (without "\n"; a "\r" before it is kept). `timeout`
  // of zero waits forever.
  Status next(std::string& line, std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
  // True when bytes past the last line are held, read but not yet returned.
  bool has_buffered() const { return !buf_.empty(); }

 private:
  const Socket& s_;
  std::size_t max_;
  std::string buf_;
};

}  // namespace brimvale::platform
