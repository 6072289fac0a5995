// Round trip of `tools/call` through a real `brimvale mcp` process and the
// bridge server to an in-process page stub, beside a raw loopback echo in the
// same run (the floor). Checks that no call is lost or duplicated.
//
// Built and run by bench/mcp.sh.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"

using namespace brimvale;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int CALLS = 10000;  // per row
constexpr int WARMUP = 200;
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// Answers every event on its own thread, as the page answers on the main loop.
class StubPage : public host::App {
 public:
  explicit StubPage(std::shared_ptr<WaitingTable> waiting) : waiting_(std::move(waiting)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~StubPage() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool emit(const std::string&, const json& payload) override {
    if (answer_at_once) {
      answer(payload);
      return true;
    }
    std::lock_guard lock(mu_);
    queue_.push_back(payload);
    cv_.notify_all();
    return true;
  }
  // At once: the answer is ready before the bridge starts waiting, so only
  // the relay is measured. Otherwise from the stub's own thread, the hop a
  // real page's main loop adds.
  std::atomic<bool> answer_at_once{true};
  std::vector<long> seen;  // seq of every call the page ran

 private:
  void loop() {
    for (;;) {
      json call;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      answer(call);
    }
  }
  void answer(const json& call) {
    long seq = call["arguments"].value("seq", -1L);
    {
      std::lock_guard lock(seen_mu_);
      seen.push_back(seq);
    }
    deliver_tool_reply(*waiting_, call["id"].get<std::uint64_t>(), json{{"ok", true}, {"seq", seq}, {"summary", "Done."}});
  }
  std::mutex seen_mu_;
  std::shared_ptr<WaitingTable> waiting_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> queue_;
  bool done_ = false;
  std::thread thread_;
};

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child spawn_mcp(const std::string& binary, std::uint16_t port) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    std::string p = std::to_string(port);
    execl(binary.c_str(), binary.c_str(), "mcp", "--port", p.c_str(), "--token", TOKEN.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  return Child{pid, to[1], from[0]};
}

class FdLines {
 public:
  explicit FdLines(int fd) : fd_(fd) {}
  bool next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      char chunk[65536];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

bool write_fd(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

struct Stats {
  double p50, p99, mean;
};

Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[us.size() * 99 / 100], sum / us.size()};
}

// A loopback echo of one line per round trip: the floor any relay over TCP pays.
class Echo {
 public:
  Echo() {
    auto l = platform::bind_loopback();
    listener_ = std::move(*l);
    thread_ = std::thread([this] {
      auto s = platform::accept_connection(listener_.socket);
      if (!s) return;
      platform::LineReader r(s->fd(), {.max_line = 1 << 20, .unfinished_last_line = false});
      std::string line;
      while (r.read(line) == platform::LineReader::Status::line) {
        if (!platform::write_all(*s, line + "\n")) return;
      }
    });
    client_ = std::move(*platform::connect_loopback(listener_.port));
    reader_ = std::make_unique<platform::LineReader>(
        client_.fd(), platform::LineReader::Options{.max_line = 1 << 20, .unfinished_last_line = false});
  }
  ~Echo() {
    client_.shutdown_both();
    thread_.join();
  }
  double round_trip(const std::string& payload) {
    std::string line;
    auto t0 = clock_type::now();
    platform::write_all(client_, payload);
    reader_->read(line);
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
  }

 private:
  platform::Listener listener_;
  std::thread thread_;
  platform::Socket client_;
  std::unique_ptr<platform::LineReader> reader_;
};


struct Phase {
  Stats relay, floor;
  int wrong = 0;
  bool ok = false;
};

// CALLS tools/call round trips (after WARMUP), each followed by one echo
// round trip so both paths see the same machine load.
Phase measure(Child& child, FdLines& out, Echo& echo, int& next_seq, std::size_t& request_size) {
  std::vector<double> us, floor_us;
  Phase phase;
  std::string line;
  for (int i = 0; i < CALLS + WARMUP; ++i) {
    const int seq = next_seq++;
    std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(seq + 1) +
                          R"(,"method":"tools/call","params":{"name":"get_element","arguments":{"seq":)" +
                          std::to_string(seq) + "}}}\n";
    request_size = request.size();
    auto t0 = clock_type::now();
    write_fd(child.in, request);
    if (!out.next(line)) {
      std::fprintf(stderr, "the MCP process stopped answering at call %d\n", seq);
      return phase;
    }
    auto t1 = clock_type::now();
    json reply = json::parse(line, nullptr, false);
    std::string expected_text = R"({"ok":true,"seq":)" + std::to_string(seq) + R"(,"summary":"Done."})";
    if (reply.is_discarded() || reply["id"] != seq + 1 || reply["result"]["isError"] != false ||
        reply["result"]["content"][0]["text"] != expected_text)
      ++phase.wrong;
    double echo_us = echo.round_trip(request);
    if (i >= WARMUP) {
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      floor_us.push_back(echo_us);
    }
  }
  phase.relay = stats(us);
  phase.floor = stats(floor_us);
  phase.ok = true;
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/brimvale";
  auto waiting = std::make_shared<WaitingTable>();
  StubPage page(waiting);
  auto listener = platform::bind_loopback();
  if (!listener) return 1;
  BridgeServer server(page, TOKEN, std::move(*listener), waiting);
  std::uint16_t port = server.port();
  std::thread accept([&] { server.run(); });

  Child child = spawn_mcp(binary, port);
  FdLines out(child.out);
  std::string line;
  write_fd(child.in, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n");
  out.next(line);

  Echo echo;
  int next_seq = 0;
  std::size_t request_size = 0;
  page.answer_at_once = true;
  Phase direct = measure(child, out, echo, next_seq, request_size);
  page.answer_at_once = false;
  Phase hopped = measure(child, out, echo, next_seq, request_size);

  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  server.stop();
  accept.join();

  const std::size_t expected = static_cast<std::size_t>(next_seq);
  std::set<long> unique(page.seen.begin(), page.seen.end());
  const bool exact = direct.ok && hopped.ok && page.seen.size() == expected && unique.size() == expected &&
                     direct.wrong == 0 && hopped.wrong == 0;

  std::printf("tools/call round trip, %d calls per row (after %d warm-up), request line %zu bytes\n\n", CALLS, WARMUP,
              request_size);
  std::printf("| path                                             |  p50 (us) |  p99 (us) | mean (us) | p50 / floor |\n");
  std::printf("|--------------------------------------------------|-----------|-----------|-----------|-------------|\n");
  auto row = [](const char* name, const Stats& s, const Stats& floor) {
    std::printf("| %-48s | %9.1f | %9.1f | %9.1f | %10.2fx |\n", name, s.p50, s.p99, s.mean, s.p50 / floor.p50);
  };
  row("raw loopback echo (floor, beside row 2)", direct.floor, direct.floor);
  row("MCP process + bridge, stub answers at once", direct.relay, direct.floor);
  row("raw loopback echo (floor, beside row 4)", hopped.floor, hopped.floor);
  row("MCP process + bridge, stub answers on a thread", hopped.relay, hopped.floor);
  std::printf("\nadded by the relay at p50: %.2fx the floor (target: at most 3x)\n",
              (direct.relay.p50 - direct.floor.p50) / direct.floor.p50);
  std::printf("calls sent: %zu, run by the page: %zu, distinct: %zu, wrong or missing replies: %d -> %s\n", expected,
              page.seen.size(), unique.size(), direct.wrong + hopped.wrong,
              exact ? "none lost, none duplicated" : "MISMATCH");
  std::printf("MCP process exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return exact ? 0 : 1;
}
