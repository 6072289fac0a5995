// Loopback TCP sockets over POSIX. Every descriptor is close-on-exec so child
// processes never inherit the bridge, and every send uses MSG_NOSIGNAL so a
// closed peer is a failed write rather than a dead process.
#include "platform/net.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace brimvale::platform {

namespace {

// Takes errno as it stands, so callers build the text before any close or other call can replace
// it. In bind_loopback, for example, the message is complete before the local Socket's destructor
// runs.
std::string os_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Port and address go in network byte order. Without htons, port 8080 (0x1F90) would be read as
// 0x901F, port 36895, on a little-endian machine.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

Result<Socket> new_socket() {
  // Setting close-on-exec in the same call leaves no gap in which another thread could start a
  // process that inherits the descriptor.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{os_error("socket")};
  return Socket(fd);
}

// Lines are small request/reply pairs; Nagle would only add latency.
void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this test a self-move would close the descriptor and then take the same, now closed,
  // number back.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::shutdown_both() {
  // The descriptor stays open until the destructor, so its number cannot be reused while another
  // thread is still inside a read on it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<Listener> bind_loopback(std::uint16_t port) {
  auto s = new_socket();
  if (!s) return Error{s.error()};
  // Has to come before bind to count. It lets a given port be bound again while old connections on
  // it linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(s->fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback_address(port);
  if (::bind(s->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Error{os_error("bind")};
  if (::listen(s->fd(), SOMAXCONN) != 0) return Error{os_error("listen")};
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // With port 0 the system picks the number during bind and `addr` still says 0, so the real port
  // has to be asked for.
  if (::getsockname(s->fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return Error{os_error("getsockname")};
  Listener l;
  l.socket = std::move(*s);
  l.port = ntohs(bound.sin_port);
  return l;
}

Result<Socket> accept_connection(const Socket& listener) {
  for (;;) {
    if (!listener.valid()) return Error{"listener closed"};
    // An accepted socket does not inherit close-on-exec from its listener, so the flag is asked
    // for on each accept.
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      set_no_delay(fd);
      return Socket(fd);
    }
    // A connection reset before it was taken is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    return Error{os_error("accept")};
  }
}

Result<Socket> connect_loopback(std::uint16_t port) {
  auto s = new_socket();
  if (!s) return Error{s.error()};
  sockaddr_in addr = loopback_address(port);
  int rc = ::connect(s->fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Unlike the other interrupted calls, connect is not simply repeated: a second call would fail
  // with EALREADY, or with EISCONN once the first had succeeded.
  if (rc != 0 && errno == EINTR) {
    // The connect goes on in the background; wait for its outcome.
    pollfd p{s->fd(), POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s->fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      // SO_ERROR hands the code over as a value, while os_error reads errno.
      errno = err;
      return Error{os_error("connect")};
    }
  } else if (rc != 0) {
    return Error{os_error("connect")};
  }
  set_no_delay(s->fd());
  return std::move(*s);
}

Status set_read_timeout(const Socket& s, std::chrono::milliseconds timeout) {
  timeval tv{};
  // An all-zero timeval means no limit to the system, which is how zero and negative timeouts are
  // passed on. 1500 ms becomes 1 s and 500000 us.
  if (timeout.count() > 0) {
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  }
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Error{os_error("setsockopt")};
  return ok_status();
}

Status set_non_blocking(const Socket& s, bool on) {
  int flags = ::fcntl(s.fd(), F_GETFL, 0);
  if (flags < 0) return Error{os_error("fcntl")};
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK changes.
  int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(s.fd(), F_SETFL, want) != 0) return Error{os_error("fcntl")};
  return ok_status();
}

Result<std::optional<Socket>> try_accept(const Socket& listener) {
  for (;;) {
    if (!listener.valid()) return Error{"listener closed"};
    // accept4 without SOCK_NONBLOCK: the new socket starts blocking whatever the listener is.
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      set_no_delay(fd);
      return std::optional<Socket>(Socket(fd));
    }
    // Reached only if the listener is non-blocking; on a blocking one accept4 waits instead, so
    // set_non_blocking comes first.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Socket>{};
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    return Error{os_error("accept")};
  }
}

Readiness wait_readable(const Socket& s, std::chrono::milliseconds timeout) {
  if (!s.valid()) return Readiness::error;
  using clock = std::chrono::steady_clock;
  // Fixed once, so that interrupted polls resume with the time left instead of starting the full
  // wait again.
  const auto deadline = clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    pollfd p{s.fd(), POLLIN, 0};
    // A negative value would make poll wait without limit. Once the deadline has passed, 0 still
    // gives one last look.
    int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Readiness::error;
    // A hang-up or socket error also counts as ready; the read that follows tells which it was.
    return rc == 0 ? Readiness::timeout : Readiness::ready;
  }
}

// Grows `out` by `max`, receives straight into the new tail and cuts off what was not filled: 10
// bytes held, `max` 4096 and 100 received give sizes 4106, then 110. `max` must be above 0,
// because a zero-length read returns 0 just as a closed peer does.
Result<std::size_t> read_some(const Socket& s, std::string& out, std::size_t max) {
  if (!s.valid()) return Error{"socket closed"};
  std::size_t old = out.size();
  out.resize(old + max);
  for (;;) {
    ssize_t n = ::recv(s.fd(), out.data() + old, max, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string text = os_error("recv");
      out.resize(old);
      return Error{text};
    }
    out.resize(old + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

void shutdown_write(const Socket& s) {
  if (s.valid()) ::shutdown(s.fd(), SHUT_WR);
}

bool write_all(const Socket& s, std::string_view data) {
  if (!s.valid()) return false;
  // send may take only part of the data, so the view moves past what went out. Empty data succeeds
  // without a send.
  while (!data.empty()) {
    ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(const Socket& s, std::string_view data, std::chrono::milliseconds timeout) {
  if (!s.valid()) return false;
  using clock = std::chrono::steady_clock;
  // The deadline is looked at only when the socket is full, so even a zero timeout sends whatever
  // fits at once. MSG_DONTWAIT keeps all waiting in poll, where the limit applies, even on a
  // blocking socket.
  const auto deadline = clock::now() + timeout;
  while (!data.empty()) {
    ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Rounded up, so 0.4 ms left is a 1 ms wait and not an early failure.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    pollfd p{s.fd(), POLLOUT, 0};
    // The cap keeps the value within int; the loop works out the rest again, so a longer timeout
    // still holds.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (rc < 0 && errno != EINTR) return false;
  }
  return true;
}

Io read_now(const Socket& s, std::string& out, std::size_t max) {
  if (!s.valid()) return {IoStatus::failed, 0};
  std::size_t old = out.size();
  out.resize(old + max);
  for (;;) {
    ssize_t n = ::recv(s.fd(), out.data() + old, max, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Trimmed before any outcome is returned, so `out` never keeps filler bytes.
    out.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    if (n == 0) return {IoStatus::closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0};
    return {IoStatus::failed, 0};
  }
}

Io send_now(const Socket& s, std::string_view data) {
  if (!s.valid()) return {IoStatus::failed, 0};
  for (;;) {
    ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The count may be less than data.size(); the caller keeps the rest for a later call.
    if (n >= 0) return {IoStatus::done, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::would_block, 0};
    return {errno == EPIPE || errno == ECONNRESET ? IoStatus::closed : IoStatus::failed, 0};
  }
}

bool wait_any(std::vector<Waited>& items, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // poll skips negative descriptors and reports nothing for them, so a default Waited takes up a
    // place but never becomes ready.
    fds[i] = {items[i].fd, static_cast<short>(POLLIN | (items[i].want_write ? POLLOUT : 0)), 0};
  }
  int wait_ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), wait_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // poll reports hang-ups and errors unasked. If they set no flag, a caller would see nothing
    // ready, wait again and spin.
    items[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    items[i].writable = (fds[i].revents & POLLOUT) != 0;
  }
  // Also true after a time-out, with both flags false in the items.
  return true;
}

bool idle_and_open(const Socket& s) {
  if (!s.valid()) return false;
  char byte;
  for (;;) {
    // MSG_PEEK leaves a waiting byte in the queue. The answer holds only for this moment: the peer
    // may still close before the next request.
    ssize_t n = ::recv(s.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // closed (0), unexpected bytes (>0), or an error
  }
}

// Applies to the whole process and covers plain writes to pipes, which have no MSG_NOSIGNAL. An
// ignored signal stays ignored across exec, so init_spawn_attributes in process.cpp sets SIGPIPE
// back to its default for children.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace brimvale::platform
