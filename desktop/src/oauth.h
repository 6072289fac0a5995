#pragma once
// Google and GitHub sign-in through the person's system browser.
//
// `social_sign_in` checks the provider and the service address, binds a
// one-shot listener on 127.0.0.1 (the system picks the port), makes a random
// state, takes a new sign-in generation and opens the service's provider page
// in the browser. That page posts the outcome (`state` and `token`, or
// `error`) to `POST /callback` on the listener; `serve_sign_in_callback`
// waits for the one post that carries the right state and hands back the
// token or the failure text.
//
// The only state shared with other sign-ins and with `social_sign_in_cancel`
// is the counter SIGN_IN_GENERATION: a new sign-in and a cancel each add 1,
// and a wait whose generation is no longer current ends with "cancelled".
// The wait looks at the counter and its clock at least every `poll_step`,
// also while a connection is being read, and every connection has a deadline
// of its own, so a client trickling bytes cannot hold the wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_limits.h"
#include "platform/net.h"
#include "core/result.h"

namespace brimvale {

inline constexpr const char* SIGN_IN_CANCELLED = "cancelled";
inline constexpr const char* SIGN_IN_TIMED_OUT = "Timed out waiting for the browser \u2014 try again";
inline constexpr const char* SIGN_IN_UNKNOWN_PROVIDER = "Unknown sign-in provider";
inline constexpr const char* SIGN_IN_INSECURE = "The server address isn't secure";
inline constexpr const char* SIGN_IN_BROWSER_FAILED = "Couldn't open the browser: ";
// Stands for an error the browser posted empty or blank.
inline constexpr const char* SIGN_IN_NO_REASON =
    "The sign-in didn\u2019t finish in the browser \u2014 try again from Brimvale.";

struct SignInLimits {
  std::chrono::milliseconds total_wait = limits::SIGN_IN_WAIT;
  std::chrono::milliseconds poll_step = limits::SIGN_IN_POLL_STEP;
  std::chrono::milliseconds read_timeout = limits::SIGN_IN_READ_TIMEOUT;
  std::chrono::milliseconds connection_deadline = limits::SIGN_IN_CONNECTION_DEADLINE;
  std::chrono::milliseconds linger = limits::SIGN_IN_LINGER;
  std::size_t read_chunk = limits::SIGN_IN_READ_CHUNK;
  std::size_t max_head = limits::SIGN_IN_MAX_HEAD;
  std::size_t max_body = limits::SIGN_IN_MAX_BODY;
  std::size_t max_error_chars = limits::SIGN_IN_MAX_ERROR_CHARS;
};

// ---------------------------------------------------------------------------
// The command.

// Opens an address with the system's default handler; an error text when it
// could not.
using OpenUrl = std::function<Status(const std::string& url)>;

// The provider's lower-case name ("google" or "github"), or nullopt for any
// other name. Case is ignored.
std::optional<std::string> sign_in_provider(std::string_view provider);

// The service address without its trailing slashes when it is https, or
// plain http to this computer (localhost or 127.0.0.1, with an optional port
// and path); nullopt otherwise, the empty address included.
std::optional<std::string> sign_in_domain(std::string_view domain);

// "{domain}/auth/social?provider={provider}&port={port}&state={state}".
std::string sign_in_url(std::string_view domain, std::string_view provider, std::uint16_t port,
                        std::string_view state);

// "Couldn't open the browser: " and the opener's error text.
std::string browser_error(std::string_view opener_error);

// What a started sign-in hands to its wait.
struct SignInWait {
  platform::Listener listener;  // bound and non-blocking
  std::string state;
  std::uint64_t generation = 0;
};

// Everything of the command before its wait: checks, listener, state, new
// generation, browser. A refused provider or address opens nothing, binds
// nothing and leaves the counter unchanged; a browser that cannot be opened
// leaves the counter increased and the listener closed.
Result<SignInWait> begin_social_sign_in(std::string_view provider, std::string_view domain, const OpenUrl& open);

// The wait of a started sign-in, meant for a thread that may block for
// minutes: the token, or the failure text the page shows.
Result<std::string> callback_server_task(SignInWait wait, const SignInLimits& limits = {});

// The whole command on the calling thread: begin, then wait.
Result<std::string> social_sign_in(std::string_view provider, std::string_view domain, const OpenUrl& open,
                                   const SignInLimits& limits = {});

// ---------------------------------------------------------------------------
// The callback server.

// Waits for `POST /callback` with `state` on `listener` (bound, non-blocking)
// and answers every request it reads. Ends with the posted token; or fails
// with "cancelled" once SIGN_IN_GENERATION differs from `generation`, with
// the time-out text after `total_wait`, with the posted error (capped; a
// fixed sentence when blank), or with an accept failure's text. Closes the
// listener when it returns.
Result<std::string> serve_sign_in_callback(platform::Listener listener, const std::string& state,
                                           std::uint64_t generation, const SignInLimits& limits = {});

// The decoded value of field `name` in a form-encoded body ("+" is a blank,
// "%" and two hex digits a byte, a stray "%" stays); nullopt when no piece
// "name=..." exists. Names are compared undecoded; invalid UTF-8 in the value
// becomes U+FFFD.
std::optional<std::string> form_field(std::string_view body, std::string_view name);

// The small HTML page a browser tab shows after posting; it closes the tab
// 1.5 s later. Title and text go in as given.
std::string sign_in_page(std::string_view title, std::string_view text);

// The exact bytes of one answer: status line, HTML content type, length,
// no-store, close, then `body`.
std::string http_response_text(std::string_view status, std::string_view body);

// Writes one answer on `connection`; a write failure is ignored.
void http_response(const platform::Socket& connection, std::string_view status, std::string_view body);

// The posted `error` as the banner may show it: at most `max_chars`
// characters (cut ones end in "…"), and SIGN_IN_NO_REASON when empty or only
// white space.
std::string sign_in_error_text(std::string_view posted, std::size_t max_chars = limits::SIGN_IN_MAX_ERROR_CHARS);

}  // namespace brimvale
