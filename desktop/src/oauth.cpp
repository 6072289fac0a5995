// The body of `social_sign_in`: from the page's provider and service address
// to the provider page open in the browser and a callback server waiting.
#include <string>

#include "oauth.h"
#include "platform/env.h"
#include "states.h"
#include "core/token.h"

namespace brimvale {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// After "http://localhost" or "http://127.0.0.1": nothing, ":" and a port
// (digits), or "/" and a path; a port may be followed by a path.
bool local_rest(std::string_view rest) {
  if (rest.empty() || rest.front() == '/') return true;
  if (rest.front() != ':') return false;
  rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return false;
  rest.remove_prefix(digits);
  return rest.empty() || rest.front() == '/';
}

}  // namespace

std::optional<std::string> sign_in_provider(std::string_view provider) {
  // ASCII lower-casing is enough: no other character lower-cases to a plain
  // letter of "google" or "github", so full Unicode lower-casing could not
  // turn anything else into either name.
  std::string lower(provider);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower == "google" || lower == "github") return lower;
  return std::nullopt;
}

std::optional<std::string> sign_in_domain(std::string_view domain) {
  while (!domain.empty() && domain.back() == '/') domain.remove_suffix(1);
  if (starts_with(domain, "https://")) return std::string(domain);
  for (std::string_view local : {"http://localhost", "http://127.0.0.1"}) {
    if (starts_with(domain, local) && local_rest(domain.substr(local.size()))) return std::string(domain);
  }
  return std::nullopt;
}

std::string sign_in_url(std::string_view domain, std::string_view provider, std::uint16_t port,
                        std::string_view state) {
  std::string url(domain);
  url += "/auth/social?provider=";
  url += provider;
  url += "&port=";
  url += std::to_string(port);
  url += "&state=";
  url += state;
  return url;
}

std::string browser_error(std::string_view opener_error) {
  return std::string(SIGN_IN_BROWSER_FAILED) + std::string(opener_error);
}

Result<SignInWait> begin_social_sign_in(std::string_view provider, std::string_view domain, const OpenUrl& open) {
  auto name = sign_in_provider(provider);
  if (!name) return Error{SIGN_IN_UNKNOWN_PROVIDER};
  auto base = sign_in_domain(domain);
  if (!base) return Error{SIGN_IN_INSECURE};

  auto listener = platform::bind_loopback();
  if (!listener) return Error{listener.error()};
  if (Status made = platform::set_non_blocking(listener->socket, true); !made) return Error{made.error()};

  SignInWait wait;
  wait.state = random_token(platform::current_process_id());
  // From here on every earlier wait ends with "cancelled".
  wait.generation = SIGN_IN_GENERATION.fetch_add(1) + 1;
  std::string url = sign_in_url(*base, *name, listener->port, wait.state);
  if (Status opened = open(url); !opened) return Error{browser_error(opened.error())};
  wait.listener = std::move(*listener);
  return wait;
}

Result<std::string> callback_server_task(SignInWait wait, const SignInLimits& limits) {
  return serve_sign_in_callback(std::move(wait.listener), wait.state, wait.generation, limits);
}

Result<std::string> social_sign_in(std::string_view provider, std::string_view domain, const OpenUrl& open,
                                   const SignInLimits& limits) {
  auto wait = begin_social_sign_in(provider, domain, open);
  if (!wait) return Error{wait.error()};
  return callback_server_task(std::move(*wait), limits);
}

}  // namespace brimvale
