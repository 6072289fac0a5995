#pragma once
// Lines from a file descriptor: a pipe from a child process, standard input,
// or a loopback socket. One reader for all of them, so every caller gets the
// same line rules: a line ends at "\n", one "\r" before it is removed, and a
// line longer than the limit is refused without waiting for its end.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace brimvale::platform {

class LineReader {
 public:
  enum class Status { line, eof, too_long, timeout, error };

  struct Options {
    // Longest line accepted, without its break; 0 for no limit.
    std::size_t max_line = 0;
    // Whether the bytes after the last "\n" count as a line when the stream
    // ends (a process's last line), or are dropped (an unfinished request).
    bool unfinished_last_line = true;
    // A line longer than max_line: refused (too_long, and the reader ends),
    // or cut to its first max_line bytes and returned, with the rest of it
    // read and dropped and cut() true, so one huge line costs no memory.
    bool cut_long_lines = false;
    // When this descriptor becomes readable (a process's exit handle), the
    // bytes already waiting on the stream are read and then the stream ends,
    // whoever else still holds its other end. -1 for none.
    int until_fd = -1;
    // The descriptor is a socket whose reads give up by themselves after
    // this long (set_read_timeout). A read() bounded by exactly this time
    // then waits in its first read instead of in a poll before it: one
    // system call fewer per line. Zero when the socket has no such time-out.
    std::chrono::milliseconds socket_read_timeout{0};
  };

  // How much one read asks the system for.
  static constexpr std::size_t CHUNK = 8 * 1024;

  // Reads `fd`, which stays the caller's: it must outlive the reader, and the
  // reader never closes it.
  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(int fd, Options options) : fd_(fd), options_(options) {}
  // Starts with `already_read`, bytes taken from `fd` before the reader
  // existed, ahead of anything read from it.
  LineReader(int fd, Options options, std::string already_read)
      : fd_(fd), options_(options), pending_(std::move(already_read)) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into `line`. A `timeout` of zero waits as long as it
  // takes; otherwise `timeout` comes back when no line is complete in time.
  // After eof, too_long or error the reader has nothing more to give.
  Status read(std::string& line, std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

  // The next line; nullopt at the end of the stream or on any other status.
  std::optional<std::string> next();

  // True when bytes past the last line are held, read but not yet returned.
  bool has_buffered() const { return start_ < pending_.size(); }
  // True once a read has failed (as opposed to the stream ending).
  bool failed() const { return failed_; }
  // True when the last line returned was cut (cut_long_lines).
  bool cut() const { return cut_; }

 private:
  int fd_;
  Options options_{};
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins in pending_
  std::size_t scanned_ = 0;  // searched for a break up to here
  bool eof_ = false;
  bool failed_ = false;
  bool cut_ = false;
  bool dropping_ = false;  // inside the rest of a cut line
  bool ending_ = false;    // until_fd fired: only drain_left_ more bytes
  std::size_t drain_left_ = 0;

  // Reads once from fd_ (after waiting, when bounded or watching until_fd,
  // unless `wait_in_read`); false on a time-out.
  bool refill(bool bounded, std::chrono::steady_clock::time_point deadline, bool wait_in_read);
};

}  // namespace brimvale::platform
