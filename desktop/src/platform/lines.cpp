#include "platform/lines.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace brimvale::platform {

LineReader::Status LineReader::read(std::string& line, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const bool bounded = timeout.count() > 0;
  const auto deadline = clock::now() + timeout;
  const std::size_t max = options_.max_line;
  for (;;) {
    std::size_t nl = pending_.find('\n', scanned_);
    if (nl != std::string::npos) {
      if (max && nl - start_ > max) return Status::too_long;
      std::size_t end = nl;
      if (end > start_ && pending_[end - 1] == '\r') --end;
      line.assign(pending_, start_, end - start_);
      start_ = scanned_ = nl + 1;
      return Status::line;
    }
    scanned_ = pending_.size();
    if (max && pending_.size() - start_ > max) return Status::too_long;
    if (eof_ || failed_) {
      if (!options_.unfinished_last_line || start_ >= pending_.size()) return failed_ ? Status::error : Status::eof;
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
    if (bounded) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return Status::timeout;
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        continue;
      }
      if (rc == 0) return Status::timeout;
    }
    char chunk[CHUNK];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
    } else if (n == 0) {
      eof_ = true;
    } else {
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

std::optional<std::string> LineReader::next() {
  std::string line;
  if (read(line) != Status::line) return std::nullopt;
  return line;
}

}  // namespace brimvale::platform
