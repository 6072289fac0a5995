// The one-shot HTTP server that receives a social sign-in's outcome from the
// browser. One connection at a time; every wait for bytes is cut into steps
// of at most `poll_step` so a cancel, a newer sign-in or the overall limit is
// noticed within one step, even while a slow client is being read.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "oauth.h"
#include "states.h"
#include "core/text.h"

namespace brimvale {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view TERMINATOR = "\r\n\r\n";
constexpr std::string_view CALLBACK_LINE = "POST /callback ";

enum class Stop { none, cancelled, timed_out };

// The whole wait's clock and generation, looked at between every step.
struct WaitClock {
  std::uint64_t generation;
  clock::time_point start;
  const SignInLimits& limits;

  Stop check() const {
    if (SIGN_IN_GENERATION.load() != generation) return Stop::cancelled;
    if (clock::now() - start > limits.total_wait) return Stop::timed_out;
    return Stop::none;
  }
};

Error stop_error(Stop stop) { return Error{stop == Stop::cancelled ? SIGN_IN_CANCELLED : SIGN_IN_TIMED_OUT}; }

enum class Read { got, closed, dropped, stopped };

milliseconds ceil_ms(clock::duration d) { return std::chrono::ceil<milliseconds>(d); }

// One read of up to `read_chunk` bytes. Dropped after `read_timeout` of
// silence or at the connection's deadline; stopped when the wait ends.
Read read_step(const platform::Socket& c, std::string& bytes, const WaitClock& wait, clock::time_point deadline,
               Stop& stop) {
  const auto silent_until = clock::now() + wait.limits.read_timeout;
  for (;;) {
    stop = wait.check();
    if (stop != Stop::none) return Read::stopped;
    auto now = clock::now();
    auto until = std::min(deadline, silent_until);
    if (now >= until) return Read::dropped;
    switch (platform::wait_readable(c, std::min(wait.limits.poll_step, ceil_ms(until - now)))) {
      case platform::Readiness::error:
        return Read::dropped;
      case platform::Readiness::timeout:
        continue;
      case platform::Readiness::ready: {
        auto n = platform::read_some(c, bytes, wait.limits.read_chunk);
        if (!n) return Read::dropped;
        return *n == 0 ? Read::closed : Read::got;
      }
    }
  }
}

// After answering: lets the peer read the answer before the close. Bytes it
// still sends are read and thrown away for a short while, since closing with
// unread bytes resets the connection and can lose the answer.
void linger_close(const platform::Socket& c, const SignInLimits& limits, clock::time_point deadline) {
  platform::shutdown_write(c);
  const auto until = std::min(deadline, clock::now() + limits.linger);
  std::string sink;
  for (;;) {
    auto now = clock::now();
    if (now >= until) return;
    if (platform::wait_readable(c, ceil_ms(until - now)) != platform::Readiness::ready) return;
    sink.clear();
    auto n = platform::read_some(c, sink, limits.read_chunk);
    if (!n || *n == 0) return;
  }
}

// The Content-Length of the head's lines: the first such line counts; a
// value that is not a plain (optionally "+"-signed) decimal, or that does not
// fit 64 bits, counts as 0.
std::uint64_t content_length(const std::vector<std::string>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    std::string lower = line.substr(0, 15);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : char(ch); });
    if (lower != "content-length:") continue;
    std::string_view v(line);
    v.remove_prefix(15);
    auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f'; };
    while (!v.empty() && space(v.front())) v.remove_prefix(1);
    while (!v.empty() && space(v.back())) v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return 0;
      std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
      if (n > (UINT64_MAX - d) / 10) return 0;
      n = n * 10 + d;
    }
    return n;
  }
  return 0;
}

std::vector<std::string> split_lines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < head.size()) {
    std::size_t nl = head.find('\n', from);
    std::size_t end = nl == std::string::npos ? head.size() : nl;
    std::string line = head.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

const char* const TEXT_START_AGAIN = "Start again from the Brimvale app.";
const char* const TEXT_RETURN = "You can close this tab and return to Brimvale.";

// The answer to a complete callback request, and how the wait goes on.
struct Decision {
  const char* status;
  std::string body;
  std::optional<Result<std::string>> end;  // empty: the wait goes on
};

Decision decide(const std::string& body, const std::string& state, const SignInLimits& limits) {
  auto given = form_field(body, "state");
  // Compared in full and in constant time: a wrong guess tells nothing about
  // how much of it was right.
  if (!given || !same_token(*given, state))
    return {"400 Bad Request", sign_in_page("This sign-in link has expired", TEXT_START_AGAIN), std::nullopt};
  if (auto error = form_field(body, "error"))
    return {"200 OK", sign_in_page("Sign-in cancelled", TEXT_RETURN),
            Result<std::string>(Error{sign_in_error_text(*error, limits.max_error_chars)})};
  auto token = form_field(body, "token");
  if (token && !token->empty())
    return {"200 OK", sign_in_page("You\u2019re signed in", TEXT_RETURN), Result<std::string>(*token)};
  return {"400 Bad Request", sign_in_page("Sign-in failed", TEXT_START_AGAIN), std::nullopt};
}

// Reads and answers one connection. nullopt: the wait goes on.
std::optional<Result<std::string>> serve_connection(const platform::Socket& c, const std::string& state,
                                                    const WaitClock& wait) {
  const SignInLimits& limits = wait.limits;
  const auto deadline = clock::now() + limits.connection_deadline;
  std::string bytes;
  Stop stop = Stop::none;

  std::size_t head_len = 0;
  for (;;) {
    std::size_t at = bytes.find(TERMINATOR);
    if (at != std::string::npos) {
      head_len = at + TERMINATOR.size();
      if (head_len > limits.max_head) return std::nullopt;
      break;
    }
    if (bytes.size() > limits.max_head) return std::nullopt;
    Read r = read_step(c, bytes, wait, deadline, stop);
    if (r == Read::stopped) return stop_error(stop);
    if (r != Read::got) return std::nullopt;
  }

  auto lines = split_lines(decode_utf8_lossy(std::string_view(bytes).substr(0, head_len)));
  const std::string& first = lines.front();  // the head holds at least its terminator
  if (first.size() < CALLBACK_LINE.size() || first.compare(0, CALLBACK_LINE.size(), CALLBACK_LINE) != 0) {
    http_response(c, "404 Not Found", "Not found");
    linger_close(c, limits, deadline);
    return std::nullopt;
  }

  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(content_length(lines), limits.max_body));
  while (bytes.size() < head_len + length) {
    Read r = read_step(c, bytes, wait, deadline, stop);
    if (r == Read::stopped) return stop_error(stop);
    if (r == Read::closed) break;
    if (r != Read::got) return std::nullopt;
  }
  std::string body = decode_utf8_lossy(std::string_view(bytes).substr(head_len, length));

  Decision d = decide(body, state, limits);
  http_response(c, d.status, d.body);
  linger_close(c, limits, deadline);
  return std::move(d.end);
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence of valid text at `i`; advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::optional<std::string> form_field(std::string_view body, std::string_view name) {
  std::size_t from = 0;
  for (;;) {
    std::size_t amp = body.find('&', from);
    std::string_view piece = body.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string_view raw = piece.substr(eq + 1);
      std::string out;
      out.reserve(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch == '+') {
          out.push_back(' ');
        } else if (ch == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
          out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
          i += 2;
        } else {
          out.push_back(ch);
        }
      }
      return decode_utf8_lossy(out);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    from = amp + 1;
  }
}

std::string sign_in_page(std::string_view title, std::string_view text) {
  std::string page;
  page += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page += title;
  page += " \u2014 Brimvale</title><style>"
          "body{margin:0;height:100vh;display:grid;place-items:center;background:#111215;color:#e8e9ec;"
          "font:15px system-ui,-apple-system,'Segoe UI',sans-serif}"
          "div{text-align:center}"
          "h1{font-size:20px;font-weight:600;margin:0 0 8px}"
          "p{color:#9a9da6;margin:0}"
          "</style></head><body><div><h1>";
  page += title;
  page += "</h1><p>";
  page += text;
  page += "</p></div><script>setTimeout(function(){window.close()},1500)</script></body></html>";
  return page;
}

std::string http_response_text(std::string_view status, std::string_view body) {
  std::string out;
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

void http_response(const platform::Socket& connection, std::string_view status, std::string_view body) {
  (void)platform::write_all(connection, http_response_text(status, body));
}

std::string sign_in_error_text(std::string_view posted, std::size_t max_chars) {
  std::string text = decode_utf8_lossy(posted);
  bool blank = true;
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    if (!is_white_space(next_code_point(text, i))) blank = false;
    if (chars == max_chars && cut == std::string::npos) cut = at;
    ++chars;
  }
  if (blank) return SIGN_IN_NO_REASON;
  if (cut != std::string::npos) {
    text.resize(cut);
    text += "\u2026";
  }
  return text;
}

Result<std::string> serve_sign_in_callback(platform::Listener listener, const std::string& state,
                                           std::uint64_t generation, const SignInLimits& limits) {
  const WaitClock wait{generation, clock::now(), limits};
  for (;;) {
    if (Stop stop = wait.check(); stop != Stop::none) return stop_error(stop);
    auto accepted = platform::try_accept(listener.socket);
    if (!accepted) return Error{accepted.error()};
    if (!*accepted) {
      // Nobody waiting: sleep until someone connects or one step has passed.
      (void)platform::wait_readable(listener.socket, limits.poll_step);
      continue;
    }
    platform::Socket connection = std::move(**accepted);
    if (!platform::set_non_blocking(connection, false)) continue;
    if (auto end = serve_connection(connection, state, wait)) return std::move(*end);
  }
}

}  // namespace brimvale
