#pragma once
// Loopback TCP sockets: owners that close on destruction, close-on-exec
// everywhere, EINTR retried, and writes that never raise SIGPIPE.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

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

// Makes each blocking read of `s` give up after `timeout` (the socket's own
// receive time-out), failing with EAGAIN; zero or less: reads wait as long as
// it takes.
Status set_read_timeout(const Socket& s, std::chrono::milliseconds timeout);

// Switches a socket between blocking and non-blocking mode.
Status set_non_blocking(const Socket& s, bool on);

// Takes the next waiting connection from a non-blocking listener: nullopt
// when nobody is waiting, an error text for any other failure. The accepted
// socket is blocking.
Result<std::optional<Socket>> try_accept(const Socket& listener);

enum class Readiness { ready, timeout, error };

// Waits up to `timeout` for bytes (or the peer's close) on `s`.
Readiness wait_readable(const Socket& s, std::chrono::milliseconds timeout);

// One read of at most `max` bytes appended to `out`: the count read, 0 when
// the peer has closed, an error text on failure. Blocks on a blocking socket.
Result<std::size_t> read_some(const Socket& s, std::string& out, std::size_t max);

// Ends the sending direction only: the peer reads the end of the stream
// while this side can still read what it sends.
void shutdown_write(const Socket& s);

// Writes all of `data`; false on any failure (a closed peer included).
bool write_all(const Socket& s, std::string_view data);
// The same within `timeout`: a peer that stops reading cannot hold the
// writer longer than that. False on a failure or when time runs out.
bool write_all(const Socket& s, std::string_view data, std::chrono::milliseconds timeout);

// One read or send that never waits, whatever mode the socket is in.
enum class IoStatus { done, would_block, closed, failed };
struct Io {
  IoStatus status = IoStatus::failed;
  std::size_t bytes = 0;  // done only
};
// Appends at most `max` waiting bytes to `out`; closed when the peer has.
Io read_now(const Socket& s, std::string& out, std::size_t max);
// Sends what the socket takes of `data` now.
Io send_now(const Socket& s, std::string_view data);

// One descriptor to wait on, and what it became.
struct Waited {
  int fd = -1;
  bool want_write = false;
  bool readable = false;  // bytes, the peer's close, an error or a hang-up
  bool writable = false;
};
// Waits until one of `items` is ready or `timeout` passes (negative: no
// limit); false when waiting itself failed.
bool wait_any(std::vector<Waited>& items, std::chrono::milliseconds timeout);

// True when nothing is waiting to be read and the peer has not closed or
// reset the connection: a kept connection is fit to carry a new request.
bool idle_and_open(const Socket& s);

// Makes a write to a closed pipe or socket fail with EPIPE instead of ending
// the process (standard output of the MCP mode included).
void ignore_broken_pipe();

}  // namespace brimvale::platform
