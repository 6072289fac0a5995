#pragma once
// A sign-in callback server waiting on a real loopback listener on its own
// thread, and a raw client that sends bytes and reads the whole answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "oauth.h"
#include "platform/net.h"
#include "states.h"

namespace brimvale::testing {

using namespace std::chrono_literals;

inline const std::string STATE = "0123456789abcdef0123456789abcdef";

// The server of one sign-in, with the generation it took; the destructor
// cancels a wait that is still going and joins its thread.
struct LiveWait {
  explicit LiveWait(SignInLimits limits = {}, std::string state = STATE) {
    auto l = platform::bind_loopback();
    EXPECT_TRUE(l.ok());
    EXPECT_TRUE(platform::set_non_blocking(l->socket, true).ok());
    port = l->port;
    generation = SIGN_IN_GENERATION.fetch_add(1) + 1;
    std::packaged_task<Result<std::string>()> task(
        [l = std::make_shared<platform::Listener>(std::move(*l)), state, g = generation, limits]() mutable {
          return serve_sign_in_callback(std::move(*l), state, g, limits);
        });
    result = task.get_future();
    thread = std::thread(std::move(task));
  }
  ~LiveWait() {
    if (result.valid() && result.wait_for(0s) != std::future_status::ready) SIGN_IN_GENERATION.fetch_add(1);
    thread.join();
  }
  bool ended_within(std::chrono::milliseconds ms) { return result.wait_for(ms) == std::future_status::ready; }
  Result<std::string> get() { return result.get(); }

  std::uint16_t port = 0;
  std::uint64_t generation = 0;
  std::future<Result<std::string>> result;
  std::thread thread;
};

// Reads until the peer closes (or `limit` passes); the bytes read.
inline std::string read_to_end(const platform::Socket& s, std::chrono::milliseconds limit = 5000ms) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::wait_readable(s, 50ms) != platform::Readiness::ready) continue;
    auto n = platform::read_some(s, out, 4096);
    if (!n || *n == 0) break;
  }
  return out;
}

// Connects, sends `request` as it is, and returns everything answered.
inline std::string send_request(std::uint16_t port, const std::string& request,
                                std::chrono::milliseconds limit = 5000ms) {
  auto c = platform::connect_loopback(port);
  EXPECT_TRUE(c.ok());
  if (!c) return "";
  EXPECT_TRUE(platform::write_all(*c, request));
  return read_to_end(*c, limit);
}

// A `POST /callback` with `body` and a matching Content-Length.
inline std::string callback_post(const std::string& body) {
  return "POST /callback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace brimvale::testing
