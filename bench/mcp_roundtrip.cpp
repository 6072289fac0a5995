// Round trip of `tools/call` through a real `brimvale mcp` process and the
// bridge server, against the real floor: the same calls through a process
// that only forwards lines (standard input pipe -> bench/mcp_forward ->
// loopback -> an echo thread -> back), which makes the same process hops.
// Checks that no call is lost or duplicated.
//
// Rows: the floor; the relay with the page stub answering from its own thread
// (as a page answers from its main loop: the headline); the relay with the
// stub answering inside the bridge's event call (the relay alone); the
// headline row again beside a floor whose echo thread hands each line to a
// thread of its own and back, the hops the page's thread adds (no target:
// it shows what the relay costs beyond its hops); and, when
// a running app is named (port and token of its bridge), the relay into that
// app's real page, which answers through desktopApi.core.invoke.
//
// Beside the times, the CPU each hop spends per call, read from the clocks of
// the processes and threads themselves: steadier than wall-clock times on a
// loaded machine, where they mostly measure waiting for a processor.
//
// Last, a bare round trip between two threads through futex words, split by
// whether the kernel ran both on one processor or on two: what the page's
// thread adds to the path at the least, on this machine.
//
// Built and run by bench/mcp.sh:
//   mcp_roundtrip <brimvale> <mcp_forward> [<app port> <app token>]
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "platform/lines.h"
#include "platform/net.h"
#include "platform/wake.h"

using namespace brimvale;
using clock_type = std::chrono::steady_clock;

namespace {

// The CPU time of one process or thread, read from outside it.
struct CpuClock {
  clockid_t id{};
  bool valid = false;
  static CpuClock of_process(pid_t pid) {
    CpuClock c;
    c.valid = clock_getcpuclockid(pid, &c.id) == 0;
    return c;
  }
  static CpuClock of_thread(std::thread& t) {
    CpuClock c;
    c.valid = pthread_getcpuclockid(t.native_handle(), &c.id) == 0;
    return c;
  }
  double us() const {
    timespec ts{};
    if (!valid || clock_gettime(id, &ts) != 0) return 0;
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  }
};

constexpr int CALLS = 10000;  // per row
constexpr int PAGE_CALLS = 2000;  // through the real page, which is slower to drive
constexpr int WARMUP = 200;
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// Answers every event, either at once inside the bridge's call or from a
// thread of its own, the hop a real page's main loop adds.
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
    {
      std::lock_guard lock(mu_);
      queue_.push_back(payload);
    }
    // After the lock is released, as a main loop's wake-up works: woken under
    // it, the page's thread would block on it at once, and the emitting
    // thread pay for waking it twice.
    cv_.notify_all();
    return true;
  }
  std::atomic<bool> answer_at_once{false};
  std::vector<long> seen;  // seq of every call the page ran
  CpuClock cpu() { return CpuClock::of_thread(thread_); }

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

// A child process with its standard input and output as pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

Child spawn_child(const std::vector<std::string>& argv) {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  return Child{pid, to[1], from[0]};
}

int finish(Child& child) {
  close(child.in);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
  double p50 = 0, p99 = 0, mean = 0;
};

Stats stats(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[us.size() * 99 / 100], sum / us.size()};
}

// A thread that gives back each line handed to it: the echo's stand-in for
// the page's thread. Lines go to it the way the stub page's events do (a
// queue and a condition variable) and come back the cheapest way a waiting
// thread can be woken (a futex word), so this floor never costs more than
// the relay's own hand-off.
class HandOff {
 public:
  HandOff() : thread_([this] { loop(); }) {}
  ~HandOff() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::string round_trip(std::string line) {
    answered_.store(0, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(line));
    }
    cv_.notify_all();
    while (answered_.load(std::memory_order_acquire) == 0)
      platform::wait_while(answered_, 0, clock_type::now() + std::chrono::seconds(60));
    return std::move(answer_);
  }
  CpuClock cpu() { return CpuClock::of_thread(thread_); }

 private:
  void loop() {
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        line = std::move(queue_.front());
        queue_.pop_front();
      }
      answer_ = std::move(line);
      answered_.store(1, std::memory_order_release);
      platform::wake_all(answered_);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool done_ = false;
  std::string answer_;
  std::atomic<std::uint32_t> answered_{0};
  std::thread thread_;
};

// The floor: lines through a forwarding process to a loopback echo thread,
// which answers at once or, with a hand-off, through a thread of its own.
class Floor {
 public:
  explicit Floor(const std::string& forwarder, HandOff* hand_off = nullptr) {
    auto l = platform::bind_loopback();
    if (!l) std::exit(1);
    listener_ = std::move(*l);
    thread_ = std::thread([this, hand_off] {
      auto s = platform::accept_connection(listener_.socket);
      if (!s) return;
      platform::LineReader r(s->fd());
      std::string line;
      while (r.read(line) == platform::LineReader::Status::line) {
        if (hand_off) line = hand_off->round_trip(std::move(line));
        if (!platform::write_all(*s, line + "\n")) return;
      }
    });
    child_ = spawn_child({forwarder, std::to_string(listener_.port)});
    reader_ = std::make_unique<platform::LineReader>(child_.out);
  }
  ~Floor() {
    finish(child_);
    thread_.join();
  }
  CpuClock forwarder_cpu() const { return CpuClock::of_process(child_.pid); }
  CpuClock echo_cpu() { return CpuClock::of_thread(thread_); }
  double round_trip(const std::string& payload) {
    std::string line;
    auto t0 = clock_type::now();
    write_fd(child_.in, payload);
    reader_->read(line);
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
  }

 private:
  platform::Listener listener_;
  std::thread thread_;
  Child child_;
  std::unique_ptr<platform::LineReader> reader_;
};

// CPU per call, in microseconds, of the hops of one row and of its floor.
struct Cpu {
  double process = 0;    // brimvale mcp / the forwarding process
  double connection = 0;  // the bridge's connection thread / the echo thread
  double page = 0;       // the page stub's thread (the relay only)
};

// The clocks a row reads; invalid ones read as zero.
struct Clocks {
  CpuClock process, connection, page;
  std::array<double, 3> now() const { return {process.us(), connection.us(), page.us()}; }
};

struct Phase {
  Stats relay, floor;
  Cpu relay_cpu, floor_cpu;
  int wrong = 0;
  int calls = 0;
  bool ok = false;
};

std::string call_line(int seq) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(seq + 1) +
         R"(,"method":"tools/call","params":{"name":"get_element","arguments":{"seq":)" + std::to_string(seq) + "}}}\n";
}

// `calls` tools/call round trips (after WARMUP), each followed by one round
// trip through the floor so both paths see the same machine load.
Phase measure(Child& mcp, platform::LineReader& out, Floor& floor, const Clocks& relay_clocks,
              const Clocks& floor_clocks, int calls, int& next_seq) {
  std::vector<double> us, floor_us;
  Phase phase;
  phase.calls = calls;
  std::string line;
  std::array<double, 3> relay_start{}, floor_start{};
  for (int i = 0; i < calls + WARMUP; ++i) {
    if (i == WARMUP) {
      relay_start = relay_clocks.now();
      floor_start = floor_clocks.now();
    }
    const int seq = next_seq++;
    const std::string request = call_line(seq);
    auto t0 = clock_type::now();
    write_fd(mcp.in, request);
    if (out.read(line) != platform::LineReader::Status::line) {
      std::fprintf(stderr, "the MCP process stopped answering at call %d\n", seq);
      return phase;
    }
    auto t1 = clock_type::now();
    json reply = json::parse(line, nullptr, false);
    if (reply.is_discarded() || reply["id"] != seq + 1 || reply["result"]["isError"] != false) {
      ++phase.wrong;
    } else {
      json inner = json::parse(reply["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
      if (inner.is_discarded() || inner["seq"] != seq || inner["ok"] != true) ++phase.wrong;
    }
    double floor_time = floor.round_trip(request);
    if (i >= WARMUP) {
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      floor_us.push_back(floor_time);
    }
  }
  auto per_call = [&](const std::array<double, 3>& start, const Clocks& clocks) {
    std::array<double, 3> end = clocks.now();
    return Cpu{(end[0] - start[0]) / calls, (end[1] - start[1]) / calls, (end[2] - start[2]) / calls};
  };
  phase.relay_cpu = per_call(relay_start, relay_clocks);
  phase.floor_cpu = per_call(floor_start, floor_clocks);
  phase.relay = stats(us);
  phase.floor = stats(floor_us);
  phase.ok = true;
  return phase;
}

// The bare cost of the hand-off's two wake-ups: a round trip between two
// threads through futex words and nothing else, split by whether both ends
// ran on one processor (the kernel placed them so) or on two.
struct WakeCost {
  Stats same, apart;
  std::size_t same_count = 0, apart_count = 0;
};

WakeCost measure_wake_cost(int rounds) {
  std::atomic<std::uint32_t> there{0}, back{0};
  std::atomic<int> far_cpu{-1};
  std::thread far([&] {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(rounds); ++i) {
      while (there.load(std::memory_order_acquire) == i)
        platform::wait_while(there, i, clock_type::now() + std::chrono::seconds(60));
      far_cpu.store(sched_getcpu(), std::memory_order_relaxed);
      back.store(i + 1, std::memory_order_release);
      platform::wake_all(back);
    }
  });
  std::vector<double> same, apart;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(rounds); ++i) {
    const int cpu = sched_getcpu();
    auto t0 = clock_type::now();
    there.store(i + 1, std::memory_order_release);
    platform::wake_all(there);
    while (back.load(std::memory_order_acquire) == i)
      platform::wait_while(back, i, clock_type::now() + std::chrono::seconds(60));
    const double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    const bool one = far_cpu.load(std::memory_order_relaxed) == cpu && sched_getcpu() == cpu;
    (one ? same : apart).push_back(us);
  }
  far.join();
  return {stats(same), stats(apart), same.size(), apart.size()};
}

Child start_mcp(const std::string& binary, std::uint16_t port, const std::string& token, std::unique_ptr<platform::LineReader>& out) {
  Child child = spawn_child({binary, "mcp", "--port", std::to_string(port), "--token", token});
  out = std::make_unique<platform::LineReader>(child.out);
  std::string line;
  write_fd(child.in, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})" "\n");
  out->read(line);
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: mcp_roundtrip <brimvale> <mcp_forward> [<app port> <app token>]\n");
    return 2;
  }
  const std::string binary = argv[1];
  Floor floor(argv[2]);
  auto waiting = std::make_shared<WaitingTable>();
  StubPage page(waiting);
  auto listener = platform::bind_loopback();
  if (!listener) return 1;
  // Connection threads the benchmark owns, so their CPU clocks can be read.
  std::mutex threads_mu;
  std::vector<std::thread> connection_threads;
  std::vector<CpuClock> connection_clocks;
  BridgeServer server(page, TOKEN, std::move(*listener), waiting, {}, [&](std::function<void()> body) {
    std::lock_guard lock(threads_mu);
    connection_threads.emplace_back(std::move(body));
    connection_clocks.push_back(CpuClock::of_thread(connection_threads.back()));
  });
  std::thread accept([&] { server.run(); });

  std::unique_ptr<platform::LineReader> out;
  Child mcp = start_mcp(binary, server.port(), TOKEN, out);
  int next_seq = 0;
  {
    // One call first, so the bridge connection and its thread exist.
    std::string line;
    write_fd(mcp.in, call_line(next_seq++));
    if (out->read(line) != platform::LineReader::Status::line) return 1;
  }
  Clocks relay_clocks{CpuClock::of_process(mcp.pid), {}, page.cpu()};
  {
    std::lock_guard lock(threads_mu);
    if (connection_clocks.size() == 1) relay_clocks.connection = connection_clocks[0];
  }
  const Clocks floor_clocks{floor.forwarder_cpu(), floor.echo_cpu(), {}};
  page.answer_at_once = false;
  Phase threaded = measure(mcp, *out, floor, relay_clocks, floor_clocks, CALLS, next_seq);
  page.answer_at_once = true;
  Phase direct = measure(mcp, *out, floor, relay_clocks, floor_clocks, CALLS, next_seq);
  // The headline row once more, beside a floor that hands each line to a
  // thread of its own and back as the relay hands each call to the page's.
  page.answer_at_once = false;
  Phase beside_hand_off;
  {
    HandOff hand_off;
    Floor floor_with_hand_off(argv[2], &hand_off);
    const Clocks hand_off_clocks{floor_with_hand_off.forwarder_cpu(), floor_with_hand_off.echo_cpu(), hand_off.cpu()};
    beside_hand_off = measure(mcp, *out, floor_with_hand_off, relay_clocks, hand_off_clocks, CALLS, next_seq);
  }
  const int exit_status = finish(mcp);
  server.stop();
  accept.join();
  for (auto& t : connection_threads) t.join();

  // Into a running app's page, when one is named; its page answers with seq like the stub.
  Phase real;
  const bool with_app = argc == 5;
  if (with_app) {
    std::unique_ptr<platform::LineReader> app_out;
    Child app_mcp = start_mcp(binary, static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], app_out);
    int app_seq = 0;
    // The app's threads are another process's: only the MCP process is read.
    real = measure(app_mcp, *app_out, floor, Clocks{CpuClock::of_process(app_mcp.pid), {}, {}}, floor_clocks,
                   PAGE_CALLS, app_seq);
    finish(app_mcp);
  }

  const std::size_t expected = static_cast<std::size_t>(next_seq);
  std::set<long> unique(page.seen.begin(), page.seen.end());
  const bool exact = threaded.ok && direct.ok && beside_hand_off.ok && page.seen.size() == expected &&
                     unique.size() == expected && threaded.wrong == 0 && direct.wrong == 0 &&
                     beside_hand_off.wrong == 0 && (!with_app || (real.ok && real.wrong == 0));

  std::printf("tools/call round trips, %d per row (%d into the real page), after %d warm-up; request line %zu bytes\n\n",
              CALLS, PAGE_CALLS, WARMUP, call_line(0).size());
  std::printf("| path                                                        |  p50 (us) |  p99 (us) | mean (us) | p50 / floor |\n");
  std::printf("|-------------------------------------------------------------|-----------|-----------|-----------|-------------|\n");
  auto row = [](const char* name, const Stats& s, const Stats& floor) {
    std::printf("| %-59s | %9.1f | %9.1f | %9.1f | %10.2fx |\n", name, s.p50, s.p99, s.mean, s.p50 / floor.p50);
  };
  // Each relay row is set against the floor measured in the same calls, interleaved with it.
  row("floor: pipe -> forwarding process -> loopback echo thread", threaded.floor, threaded.floor);
  row("brimvale mcp + bridge, page stub answers on its own thread", threaded.relay, threaded.floor);
  row("floor, measured beside the next row", direct.floor, direct.floor);
  row("brimvale mcp + bridge, stub answers inside the event call", direct.relay, direct.floor);
  row("floor + hand-off: echo thread -> own thread -> back", beside_hand_off.floor, beside_hand_off.floor);
  row("brimvale mcp + bridge, page stub answers on its own thread", beside_hand_off.relay, beside_hand_off.floor);
  if (with_app) {
    row("floor, measured beside the next row", real.floor, real.floor);
    row("brimvale mcp + bridge + real page (core.invoke tool_reply)", real.relay, real.floor);
  }
  std::printf("\nCPU per call (us), from each hop's own clock, same calls as above\n\n");
  std::printf("| path                                                        | process | bridge/echo thread | page thread |\n");
  std::printf("|-------------------------------------------------------------|---------|--------------------|-------------|\n");
  auto cpu_row = [](const char* name, const Cpu& c, bool page) {
    if (page) std::printf("| %-59s | %7.1f | %18.1f | %11.1f |\n", name, c.process, c.connection, c.page);
    else std::printf("| %-59s | %7.1f | %18.1f | %11s |\n", name, c.process, c.connection, "-");
  };
  cpu_row("floor (forwarding process, echo thread)", threaded.floor_cpu, false);
  cpu_row("brimvale mcp + bridge, page stub answers on its own thread", threaded.relay_cpu, true);
  cpu_row("floor (forwarding process, echo thread)", direct.floor_cpu, false);
  cpu_row("brimvale mcp + bridge, stub answers inside the event call", direct.relay_cpu, true);
  cpu_row("floor + hand-off (its own thread in the last column)", beside_hand_off.floor_cpu, true);
  cpu_row("brimvale mcp + bridge, page stub answers on its own thread", beside_hand_off.relay_cpu, true);
  if (with_app) cpu_row("brimvale mcp into the real page (the MCP process only)", real.relay_cpu, false);
  const WakeCost wake = measure_wake_cost(CALLS);
  std::printf("\nA bare wake-up round trip between two threads (futex words both ways, what the hand-off to the page's\n"
              "thread and back costs at least), %d rounds: on one processor p50 %.1f us (%zu rounds), on two p50 %.1f us (%zu rounds)\n",
              CALLS, wake.same.p50, wake.same_count, wake.apart.p50, wake.apart_count);
  std::printf("\nheadline: the relay with the page's own thread in the path takes %.2fx its real floor at p50 (target: at most 1.5x)\n",
              threaded.relay.p50 / threaded.floor.p50);
  std::printf("beside a floor with the same hand-off to a thread of its own: %.2fx (no target; what the relay adds beyond its hops)\n",
              beside_hand_off.relay.p50 / beside_hand_off.floor.p50);
  std::printf("calls sent: %zu, run by the stub page: %zu, distinct: %zu, wrong or missing replies: %d -> %s\n", expected,
              page.seen.size(), unique.size(), threaded.wrong + direct.wrong + real.wrong,
              exact ? "none lost, none duplicated" : "MISMATCH");
  std::printf("MCP process exit status: %d\n", exit_status);
  return exact ? 0 : 1;
}
