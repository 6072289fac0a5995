/*
 * Splits a descriptor's bytes into lines, with an optional deadline and a second descriptor that
 * can end the stream. read() first looks for a line in pending_ and calls refill() only when none
 * is complete, so buffered lines come back without a system call on the stream. start_ and
 * scanned_ are offsets into pending_ with start_ never past scanned_, and they must be moved
 * together whenever pending_ is shortened.
 */
#include "platform/lines.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace brimvale::platform {

LineReader::Status LineReader::read(std::string& line, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const bool bounded = timeout.count() > 0;
  const auto deadline = clock::now() + timeout;
  const std::size_t max = options_.max_line;
  // The socket's own time-out bounds the first read as the deadline would;
  // any later one in this call polls for what is left of the deadline.
  bool wait_in_read = bounded && options_.until_fd < 0 && options_.socket_read_timeout == timeout;
  cut_ = false;
  for (;;) {
    // After a cut line, everything up to its "\n" is thrown away, chunk by chunk, before a new
    // line is looked for.
    if (dropping_) {
      std::size_t nl = pending_.find('\n', start_);
      if (nl == std::string::npos) {
        pending_.clear();
        start_ = scanned_ = 0;
      } else {
        start_ = scanned_ = nl + 1;
        dropping_ = false;
      }
    }
    if (!dropping_) {
      std::size_t nl = pending_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (max && nl - start_ > max) {
          // start_ is left where it is, so each further call gives too_long again.
          if (!options_.cut_long_lines) return Status::too_long;
          line.assign(pending_, start_, max);
          start_ = scanned_ = nl + 1;
          cut_ = true;
          return Status::line;
        }
        // For "ab\r\ncd" the break is at 3, end moves back to 2, the line is "ab" and start_
        // becomes 4.
        std::size_t end = nl;
        if (end > start_ && pending_[end - 1] == '\r') --end;
        line.assign(pending_, start_, end - start_);
        start_ = scanned_ = nl + 1;
        return Status::line;
      }
      // The next search starts here, so a long line arriving in many chunks is not searched from
      // its beginning each time.
      scanned_ = pending_.size();
      // Holding exactly max bytes is still fine, as the break may come next. With a limit of 4 and
      // "abcdef" waiting, a cut returns "abcd" and drops the rest.
      if (max && pending_.size() - start_ > max) {
        if (!options_.cut_long_lines) return Status::too_long;
        line.assign(pending_, start_, max);
        pending_.clear();
        start_ = scanned_ = 0;
        dropping_ = true;
        cut_ = true;
        return Status::line;
      }
    }
    // Checked only after the search, so complete lines already held are returned before the end or
    // error is reported.
    if (eof_ || failed_) {
      if (dropping_ || !options_.unfinished_last_line || start_ >= pending_.size())
        return failed_ ? Status::error : Status::eof;
      line.assign(pending_, start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending_.clear();
      start_ = scanned_ = 0;
      return Status::line;
    }
    // The lines already handed out are dropped only when refilling, so each
    // byte is moved at most once per read.
    if (start_ > 0) {
      pending_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    if (!refill(bounded, deadline, wait_in_read)) return Status::timeout;
    // The socket's time-out would start afresh on a second read, so later rounds poll against the
    // deadline.
    wait_in_read = false;
  }
}

// A true return does not promise new bytes: it also covers the end, an error and an interrupted
// call, and read() then goes round again.
bool LineReader::refill(bool bounded, std::chrono::steady_clock::time_point deadline, bool wait_in_read) {
  using clock = std::chrono::steady_clock;
  std::size_t want = CHUNK;
  if (ending_) {
    if (drain_left_ == 0) {
      eof_ = true;
      return true;
    }
    want = std::min(want, drain_left_);
  } else if ((bounded && !wait_in_read) || options_.until_fd >= 0) {
    int wait_ms = -1;
    if (bounded) {
      // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as expired.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {options_.until_fd, POLLIN, 0}};
    int rc = ::poll(p, options_.until_fd >= 0 ? 2 : 1, wait_ms);
    if (rc < 0) {
      // An interrupted wait is no failure; the next round works out the remaining time anew.
      if (errno != EINTR) failed_ = true;
      return true;
    }
    if (rc == 0) return false;
    if (options_.until_fd >= 0 && p[1].revents != 0) {
      // Checked before the stream, so a writer that never stops cannot hold
      // the reader: what is waiting now is all that is still read.
      int waiting = 0;
      if (::ioctl(fd_, FIONREAD, &waiting) != 0) waiting = 0;
      ending_ = true;
      drain_left_ = static_cast<std::size_t>(std::max(waiting, 0));
      return true;
    }
  }
  char chunk[CHUNK];
  ssize_t n = ::read(fd_, chunk, want);
  if (n < 0) {
    // On a socket with a read time-out, these codes mean that it ran out.
    if (wait_in_read && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (errno != EINTR) failed_ = true;
  } else if (n == 0) {
    eof_ = true;
  } else {
    pending_.append(chunk, static_cast<std::size_t>(n));
    // When this reaches zero, the next refill() sets eof_, even if the other end is still open.
    if (ending_) drain_left_ -= std::min(drain_left_, static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> LineReader::next() {
  std::string line;
  // A too-long line or an error also gives nullopt; failed() tells a read error from a normal end.
  if (read(line) != Status::line) return std::nullopt;
  return line;
}

}  // namespace brimvale::platform
