// Bridge admission under a crowd of strangers: 1,000 connections without the
// token (half of them flooding refused requests and never reading a reply,
// half saying nothing), then the real client with the token. Measures the
// time from its connect until its reply arrives, beside the same client
// with no strangers (the floor), over several runs.
//
// Built and run by bench/bridge.sh.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"

using namespace brimvale;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int STRANGERS = 1000;
constexpr int RUNS = 9;
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// The page answers every call at once.
class StubPage : public host::App {
 public:
  std::shared_ptr<WaitingTable> waiting;
  bool emit(const std::string&, const json& payload) override {
    deliver_tool_reply(*waiting, payload["id"].get<std::uint64_t>(), json{{"ok", true}});
    return true;
  }
};

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Connects, sends a request with the token and waits for the reply; the
// milliseconds that took, or -1 when no reply came.
double real_client(std::uint16_t port) {
  auto start = clock_type::now();
  auto s = platform::connect_loopback(port);
  if (!s) return -1;
  std::string line = R"({"method":"list","token":")" + TOKEN + "\"}\n";
  if (!platform::write_all(*s, line, std::chrono::seconds(30))) return -1;
  platform::LineReader reader(s->fd(), {.max_line = 1 << 20, .unfinished_last_line = false});
  std::string reply;
  if (reader.read(reply, std::chrono::seconds(30)) != platform::LineReader::Status::line) return -1;
  return reply == R"({"ok":true})" ? ms_since(start) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  std::string flood;
  for (int i = 0; i < 4000; ++i) flood += "{\"token\":\"nope\"}\n";

  std::vector<double> floor, crowded, opening;
  for (int run = 0; run < RUNS; ++run) {
    StubPage page;
    page.waiting = std::make_shared<WaitingTable>();
    auto listener = platform::bind_loopback();
    if (!listener) return std::fprintf(stderr, "bind: %s\n", listener.error().c_str()), 1;
    std::uint16_t port = listener->port;
    BridgeServer server(page, TOKEN, std::move(*listener), page.waiting);
    std::thread accept([&] { server.run(); });

    floor.push_back(real_client(port));

    auto start = clock_type::now();
    std::vector<platform::Socket> strangers;
    strangers.reserve(STRANGERS);
    for (int i = 0; i < STRANGERS; ++i) {
      auto s = platform::connect_loopback(port);
      if (!s) break;
      // Whatever the socket takes at once; the rest is never sent.
      if (i % 2 == 0) (void)platform::send_now(*s, flood);
      strangers.push_back(std::move(*s));
    }
    opening.push_back(ms_since(start));
    if (static_cast<int>(strangers.size()) < STRANGERS) {
      std::fprintf(stderr, "only %zu strangers connected\n", strangers.size());
      return 1;
    }
    crowded.push_back(real_client(port));

    server.stop();
    accept.join();
  }
  for (double v : crowded)
    if (v < 0) return std::fprintf(stderr, "the real client was not served\n"), 1;

  std::printf("bridge admission, %d runs, medians (max):\n", RUNS);
  std::printf("  real client alone:                      %.2f ms (%.2f)\n", median(floor),
              *std::max_element(floor.begin(), floor.end()));
  std::printf("  %d strangers connected in:            %.1f ms\n", STRANGERS, median(opening));
  std::printf("  real client after %d strangers:       %.2f ms (%.2f)\n", STRANGERS, median(crowded),
              *std::max_element(crowded.begin(), crowded.end()));
  return 0;
}
