#pragma once
// One HTTP GET through libcurl, streamed to the caller, for the update feed
// and the installer. Only http and https addresses are fetched, redirects
// included; one time limit covers the whole request, from connecting to the
// last byte, across redirects; the body is capped in size. Certificates are
// checked against the system's store and the system's proxy settings apply
// (libcurl's defaults).
//
// The body's end is found here, not by libcurl: libcurl reads a
// Content-Length of "3,000" as 3 and refuses a negative one even when the
// body is chunked. So libcurl is told to ignore the header; a chunked body
// ends with its last chunk, a body with a plain decimal length ends there,
// and any other ends when the server closes the connection.
//
// Blocking; call it off the event loop's thread. Safe from several threads at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

struct HttpGetOptions {
  std::string url;
  std::string accept;      // the Accept header's value
  std::string user_agent;
  std::chrono::milliseconds timeout{30000};
  std::uint64_t max_body_bytes = 0;  // 0: no cap
  int max_redirects = 10;
  // The body is handed on in pieces of this many bytes (the last one
  // shorter); 0 hands on each piece as libcurl receives it.
  std::size_t chunk_bytes = 0;
};

// The final response's status line and framing headers, as received.
struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // the raw value(s), joined by ", " when repeated
  bool chunked = false;
};

enum class HttpEnd {
  complete,   // the whole body arrived
  stopped,    // a callback asked to stop
  too_large,  // the body (announced or received) passed max_body_bytes
  failed,     // no connection, name lookup, TLS, time-out, bad redirect, broken off
};

struct HttpGetResult {
  HttpEnd end = HttpEnd::failed;
  HttpHead head;       // of the final response; status 0 when none arrived
  std::string error;   // for `failed`: what went wrong, in libcurl's words
};

// Fetches `options.url`. `on_head` sees the final (not redirecting) response
// once, before any of its body; returning false ends the request there.
// `on_chunk` then gets the body piece by piece as it arrives (gathered into
// `chunk_bytes` pieces when that is set); returning false ends the request
// (`stopped`). Nothing reaches `on_chunk` past the size cap.
HttpGetResult http_get(const HttpGetOptions& options, const std::function<bool(const HttpHead&)>& on_head,
                       const std::function<bool(std::string_view)>& on_chunk);

// nullopt when `url` parses as an absolute address; otherwise the parser's message.
std::optional<std::string> url_parse_error(const std::string& url);

}  // namespace brimvale::platform
