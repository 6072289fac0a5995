/*
 * Performs a GET with libcurl, one request per redirect hop, and decides itself where the body
 * ends. http_get() gives every hop a fresh handle and a fresh Hop; libcurl feeds header lines and
 * body bytes to that Hop through on_header and on_write, and on_progress ends the transfer once
 * the announced length has arrived. A callback ends a request by returning a value libcurl takes
 * as an error, so the outcome is read from the Hop's flags before libcurl's own code is
 * considered.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global set-up has to come before its other calls; call_once makes threads that arrive
// together wait until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The colon must follow the name directly, so "Content-Length-X: 5" does not match
// "content-length".
bool name_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A plain decimal length that frames the body; anything else does not.
std::optional<std::uint64_t> framing_length(const std::optional<std::string>& raw) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the sum below cannot
  // overflow. Repeated headers joined as "5, 5" fail the digit check and give no length.
  if (!raw || raw->empty() || raw->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *raw) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The state of one request (one hop of a redirect chain).
struct Hop {
  const HttpGetOptions* options = nullptr;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;

  HttpHead head;
  std::optional<std::string> location;
  bool head_done = false;    // the final response's headers have all arrived
  bool redirect = false;     // this response redirects; its body is not read
  std::optional<std::uint64_t> length;  // framing length, when the body has one
  // Counts all body bytes accepted for checking, including those still waiting in gathered.
  std::uint64_t received = 0;
  std::string gathered;      // received, not yet handed on
  bool complete = false;
  bool stopped = false;
  bool too_large = false;
  bool overrun = false;      // more bytes than the framing length

  // Each status line starts over, so headers of an interim response do not leak into the final
  // one. In "HTTP/1.1 200 OK" the space is at 8 and the code is read from positions 9 to 11; a
  // malformed code leaves status 0.
  void start_block(std::string_view status_line) {
    head = HttpHead{};
    location.reset();
    auto sp = status_line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= status_line.size()) {
      long code = 0;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(status_line[i]))) return;
        code = code * 10 + (status_line[i] - '0');
      }
      head.status = code;
    }
  }

  // false ends the request.
  bool end_of_headers() {
    if (head.status >= 100 && head.status < 200) return true;  // an interim response; the real one follows
    // A 3xx without a Location, and a 304, count as final responses and go to on_head.
    if (head.status >= 300 && head.status < 400 && head.status != 304 && location) {
      redirect = true;
      return false;
    }
    head_done = true;
    // Chunked framing overrides any Content-Length, so such a body has no length to be measured
    // against.
    length = head.chunked ? std::nullopt : framing_length(head.content_length);
    if ((*on_head) && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    // An announced length over the cap ends the request before any body is read; body() checks the
    // cap again for lengths that were absent.
    if (options->max_body_bytes && length && *length > options->max_body_bytes) {
      too_large = true;
      return false;
    }
    // With no body to come, body() would never set this, and on_progress needs it to end the
    // transfer.
    if (length && *length == 0) complete = true;
    return true;
  }

  // Called once per header line by libcurl; the empty line after the headers triggers the decision
  // on the response.
  bool header_line(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
      start_block(trim_ws(line, WhiteSpace::protocol));
      return true;
    }
    std::string_view t = trim_ws(line, WhiteSpace::protocol);
    if (t.empty()) return end_of_headers();
    if (name_is(t, "content-length")) {
      // 15 is the length of "content-length" plus its colon; the 9 used for "location" below is
      // made up the same way.
      std::string value(trim_ws(t.substr(15), WhiteSpace::protocol));
      // Repeated values are joined rather than replaced, so framing_length() rejects them instead
      // of trusting one.
      head.content_length = head.content_length ? *head.content_length + ", " + value : value;
    } else if (name_is(t, "transfer-encoding")) {
      if (lower(t).find("chunked") != std::string::npos) head.chunked = true;
    } else if (name_is(t, "location")) {
      location = std::string(trim_ws(t.substr(9), WhiteSpace::protocol));
    }
    return true;
  }

  bool body(std::string_view bytes) {
    if (!head_done || redirect) return false;
    received += bytes.size();
    // Both limits are tested before anything is handed on, so the piece that crosses one never
    // reaches on_chunk, not even in part.
    if (options->max_body_bytes && received > options->max_body_bytes) {
      too_large = true;
      return false;
    }
    if (length && received > *length) {
      overrun = true;
      return false;
    }
    if (options->chunk_bytes == 0) {
      if (!hand_on(bytes)) return false;
    } else {
      // Whole pieces go on straight from libcurl's buffer; only what is
      // short of a piece is copied aside until the next bytes complete it.
      const std::size_t n = options->chunk_bytes;
      // With pieces of 4, 3 bytes gathered and 6 arriving, 1 byte completes the first piece, 4 go
      // on directly and 1 is gathered. gathered therefore stays shorter than a piece between
      // calls.
      if (!gathered.empty()) {
        std::size_t take = std::min(n - gathered.size(), bytes.size());
        gathered.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (gathered.size() == n && !flush()) return false;
      }
      while (bytes.size() >= n) {
        if (!hand_on(bytes.substr(0, n))) return false;
        bytes.remove_prefix(n);
      }
      gathered.append(bytes);
    }
    // Reaching the length does not end the transfer here; on_progress does that, and http_get()
    // flushes what is still gathered.
    if (length && received == *length) complete = true;
    return true;
  }

  bool hand_on(std::string_view bytes) {
    if (!(*on_chunk)(bytes)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // Hands on what was gathered; false when the caller asked to stop.
  bool flush() {
    if (gathered.empty()) return true;
    bool go_on = hand_on(gathered);
    gathered.clear();
    return go_on;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  // Returning anything but the byte count makes libcurl abort the transfer, which is how a false
  // from the Hop ends the request.
  return hop->header_line(std::string_view(data, size * n)) ? size * n : 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  return hop->body(std::string_view(data, size * n)) ? size * n : 0;
}

// Ends a body whose length was given once it is all there, rather than
// waiting for a server that keeps the connection open.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes curl_easy_perform give CURLE_ABORTED_BY_CALLBACK, which http_get()
  // accepts as success when complete is set.
  return static_cast<Hop*>(user)->complete ? 1 : 0;
}

// `location` resolved against `base`; nullopt when it does not parse.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a relative address on a handle that already holds one resolves it: base path /x/y with
  // location z gives /x/z.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(out);
  // The string belongs to libcurl's allocator and must be released with curl_free, after the copy
  // is made.
  curl_free(out);
  return resolved;
}

}  // namespace

std::optional<std::string> url_parse_error(const std::string& url) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::string("out of memory");
  // With no flags given, an address without a scheme is an error rather than completed by
  // guessing.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  return std::nullopt;
}

HttpGetResult http_get(const HttpGetOptions& options, const std::function<bool(const HttpHead&)>& on_head,
                       const std::function<bool(std::string_view)>& on_chunk) {
  global_init();
  // Fixed once for all hops; each one gets only the time that is left, so a chain of redirects
  // cannot stretch the limit.
  const auto deadline = Clock::now() + options.timeout;
  std::string url = options.url;
  HttpGetResult result;

  for (int hops = 0;; ++hops) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.error = "the request timed out";
      return result;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
      result.error = "the HTTP client could not start";
      return result;
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!options.accept.empty())
      headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));

    // Must outlive curl_easy_perform, since the handle keeps pointers to it and to errbuf.
    Hop hop;
    hop.options = &options;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = easy.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Nothing but http and https: no file://, no other protocol, redirects included.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the loop instead, so each hop gets its own state and on_head never
    // sees a redirecting response.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this, libcurl would apply its own reading of Content-Length and could end or refuse
    // a body that framing_length() treats differently.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // Keeps libcurl from using signals for time-outs, which would not work with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.chunk_bytes) {
      hop.gathered.reserve(options.chunk_bytes);
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<std::size_t>(options.chunk_bytes, CURL_MAX_READ_SIZE)));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    // libcurl calls the progress function only when progress is switched on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    result.head = hop.head;

    // Tested before rc, because ending the hop from the header callback makes libcurl report an
    // error.
    if (hop.redirect) {
      // hops counts the redirects already followed: a limit of 10 allows 11 requests, and a limit
      // of 0 fails on the first redirect.
      if (hops >= options.max_redirects) {
        result.error = "too many redirects";
        return result;
      }
      auto next = resolve(url, *hop.location);
      if (!next) {
        result.error = "the redirect address does not parse: " + *hop.location;
        return result;
      }
      url = *next;
      continue;
    }
    // The order matters: these flags also come with a libcurl error code, and an overrun must win
    // over complete when extra bytes arrive after the length was reached.
    if (hop.stopped) {
      result.end = HttpEnd::stopped;
    } else if (hop.too_large) {
      result.end = HttpEnd::too_large;
    } else if (hop.overrun) {
      result.error = "the server sent more than the length it announced";
    } else if ((hop.complete && (rc == CURLE_OK || rc == CURLE_ABORTED_BY_CALLBACK)) ||
               (rc == CURLE_OK && hop.head_done && !hop.length)) {
      // All there (a chunked body, or one ended by the connection, ends with
      // the transfer): the last gathered piece goes on too.
      result.end = hop.flush() ? HttpEnd::complete : HttpEnd::stopped;
    } else if (rc == CURLE_OK && hop.head_done) {
      // length is set here, as the branch above took the case without one. Bytes still gathered
      // are not handed on after a failure.
      result.error = "the transfer was broken off after " + std::to_string(hop.received) + " of " +
                     std::to_string(*hop.length) + " bytes";
    } else if (rc == CURLE_OK) {
      result.error = "the server sent no answer";
    } else {
      // errbuf stays empty when libcurl has no detailed message, so the general text for the code
      // is used.
      result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    }
    return result;
  }
}

}  // namespace brimvale::platform
