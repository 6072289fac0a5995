// Claude turn relay: how long from `claude_ask` until a stand-in Claude
// Code's first output line reaches the page as an event, how fast a long
// stream-json transcript is turned into events, and whether memory stays
// flat while it streams. Runs in-process with a page stub that serializes
// every payload as the real host does.
//
// Built and run by bench/agent.sh.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent_internal.h"

using namespace brimvale;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Times short Claude turns and then one long one, using a temporary directory whose shell scripts
// stand in for the real programs. The main thread starts a turn and blocks on the stub page, which
// timestamps and counts events as they arrive and wakes it on a closing event. Each turn needs the
// same order: reset the page, start, wait for the close, read the figures, join the workers. The
// long turn is set beside a plain cat of the same bytes, and the results are printed as a table.
constexpr int LATENCY_TURNS = 30;
constexpr int TRANSCRIPT_LINES = 10000;
constexpr int RSS_EVERY = 500;

// Scans the status file word by word, dropping the rest of each line that does not start with the
// wanted key. Returns -1 when the key is not found, so a caller can tell that from a real size.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Receives events while the main thread waits, so the counters and times are written and read
// under one mutex. The getters return copies, which stay valid after the lock is released.
class StubPage : public host::App {
 public:
  // Events sent this way are counted and can set the first-event time, but they never count as
  // said or closing.
  bool emit(const std::string&, const nlohmann::json& payload) override { return take(payload.dump()); }
  bool emit_ordered(const std::string&, const nlohmann::ordered_json& payload) override {
    std::string text = payload.dump();
    // The prefix test works because ordered_json keeps insertion order and dump() without
    // arguments adds no spaces. It needs "kind" to be the first key: {"kind":"done","x":1} closes
    // the turn, {"x":1,"kind":"done"} would not.
    bool closing = text.starts_with("{\"kind\":\"done\"") || text.starts_with("{\"kind\":\"failed\"") ||
                   text.starts_with("{\"kind\":\"session_missing\"");
    bool said = text.starts_with("{\"kind\":\"said\"");
    return take(std::move(text), closing, said);
  }

  // Must run before a turn starts. With closed_ still true from the previous turn, wait_closed
  // would return at once and the times read would be stale.
  void reset() {
    std::lock_guard lock(mu_);
    count_ = 0;
    bytes_ = 0;
    closed_ = false;
    first_said_.reset();
    first_event_.reset();
    rss_.clear();
  }
  // Has no timeout. The predicate also covers a close that arrives before the wait begins.
  void wait_closed() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }
  std::optional<clock_type::time_point> first_said() {
    std::lock_guard lock(mu_);
    return first_said_;
  }
  std::optional<clock_type::time_point> first_event() {
    std::lock_guard lock(mu_);
    return first_event_;
  }
  clock_type::time_point closed_at() {
    std::lock_guard lock(mu_);
    return closed_at_;
  }
  long count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  std::vector<long> rss() {
    std::lock_guard lock(mu_);
    return rss_;
  }
  std::string last;

 private:
  bool take(std::string text, bool closing = false, bool said = false) {
    // Taken before the lock, so time spent waiting for the mutex does not shift the event's
    // timestamp.
    auto now = clock_type::now();
    std::lock_guard lock(mu_);
    if (!first_event_) first_event_ = now;
    if (said && !first_said_) first_said_ = now;
    ++count_;
    bytes_ += static_cast<long>(text.size());
    // Samples at events 500, 1000, 1500 and so on, so a turn with fewer than 500 events leaves the
    // list empty.
    if (count_ % RSS_EVERY == 0) rss_.push_back(rss_kib());
    if (closing) {
      closed_ = true;
      closed_at_ = now;
      last = std::move(text);
      cv_.notify_all();
    }
    return true;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
  long bytes_ = 0;
  bool closed_ = false;
  std::optional<clock_type::time_point> first_said_, first_event_;
  clock_type::time_point closed_at_;
  std::vector<long> rss_;
};

// The temporary stream is destroyed at the end of its statement, so the script is flushed and
// closed before it is made executable.
void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
}

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy to sort and rounds the rank down; the input must not be empty. With 30 values, q
// 0.5 gives 14.5 and picks index 14, and q 0.95 gives 27.55 and picks index 27.
double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  // mkdtemp replaces the X characters in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "brimvale-agent-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::path bin = root / "bin", home = root / "home", data = root / "data";
  for (const auto& d : {bin, home, data}) fs::create_directories(d);
  fs::create_directories(home / ".claude" / "skills" / "ui-ux-pro-max");
  std::ofstream(home / ".claude" / "skills" / "ui-ux-pro-max" / "SKILL.md") << "skill\n";
  write_script(bin / "python", "echo Python 3.12.1\n");

  agent::AgentEnv env;
  env.flavor = agent::Flavor::posix;
  env.home = home.string();
  env.path = bin.string();
  env.app_data = data;
  // The child's PATH holds only the bench's own bin directory, which is why the scripts name
  // /bin/cat in full.
  env.child_env = std::vector<std::string>{"PATH=" + bin.string(), "HOME=" + home.string()};

  Bridge bridge{40000, "0123456789abcdef0123456789abcdef"};
  Running running;
  StubPage page;

  // 1. Time to the first event.
  fs::path first = root / "first.jsonl";
  std::ofstream(first) << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello."}]}})" << "\n"
                       << R"({"type":"result","result":"ok"})" << "\n";
  write_script(bin / "claude", "/bin/cat " + first.string() + "\n");
  std::vector<double> to_first, to_end;
  for (int i = 0; i < LATENCY_TURNS; ++i) {
    page.reset();
    auto start = clock_type::now();
    auto st = agent::start_claude_with(env, page, bridge, running, "bench", "hi", std::nullopt);
    if (!st) {
      std::fprintf(stderr, "turn refused: %s\n", st.error().c_str());
      return 1;
    }
    page.wait_closed();
    to_first.push_back(ms(*page.first_said() - start));
    to_end.push_back(ms(page.closed_at() - start));
    // Joined after both times are recorded, so the wait is not part of the measured turn.
    running.workers.join();
  }

  // 2. A long transcript: said, using and answered in turn.
  fs::path transcript = root / "long.jsonl";
  {
    std::ofstream out(transcript);
    // Writes one line fewer than the total because the closing result line follows: 9,999 lines,
    // or 3,333 of each sort, so every tool call gets its answer.
    for (int i = 0; i < TRANSCRIPT_LINES - 1; ++i) {
      switch (i % 3) {
        case 0:
          out << R"({"type":"assistant","message":{"content":[{"type":"text","text":"Step )" << i
              << R"(: laying out the header row with the brand colour and a 16 px gap."}]}})" << "\n";
          break;
        case 1:
          out << R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu)" << i
              << R"(","name":"mcp__brimvale__add_element","input":{"parent":"n12","type":"container","props":{"width":320,"height":48,"fill":"c3"}}}]}})"
              << "\n";
          break;
        default:
          out << R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu)" << i - 1
              << R"(","content":[{"type":"text","text":"{\"ok\":true,\"summary\":\"Added container n)" << i
              << R"( to n12.\",\"id\":\"n)" << i << R"(\"}"}]}]}})" << "\n";
      }
    }
    out << R"({"type":"result","subtype":"success","result":"Done.","session_id":"s-1"})" << "\n";
  }
  // Read after the block above has closed the stream; earlier, buffered lines could be missing
  // from the size.
  auto file_size = fs::file_size(transcript);

  // The floor: the same bytes through /bin/cat into a pipe, no parsing.
  auto floor_start = clock_type::now();
  {
    platform::SpawnSpec launch;
    launch.program = "/bin/cat";
    launch.args = {transcript.string()};
    auto r = platform::run_capture(launch);
    // A short capture would make the floor look faster than it is, so a size mismatch ends the
    // run.
    if (!r || r->out.size() != file_size) return 1;
  }
  double floor_ms = ms(clock_type::now() - floor_start);

  write_script(bin / "claude", "/bin/cat " + transcript.string() + "\n");
  long rss_before = rss_kib();
  page.reset();
  auto start = clock_type::now();
  if (!agent::start_claude_with(env, page, bridge, running, "bench", "go", std::nullopt)) return 1;
  page.wait_closed();
  // Runs from the first event, so it leaves out starting the process; the total below includes it.
  double relay_ms = ms(page.closed_at() - *page.first_event());
  double total_ms = ms(page.closed_at() - start);
  long events = page.count();
  auto rss = page.rss();
  long rss_after = rss_kib();
  running.workers.join();

  std::printf("Claude turn relay (stand-in Claude Code, in-process page stub)\n\n");
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| claude_ask to first said event, median (%d turns) | %.2f ms |\n", LATENCY_TURNS, percentile(to_first, 0.5));
  std::printf("| claude_ask to first said event, p95 | %.2f ms |\n", percentile(to_first, 0.95));
  std::printf("| claude_ask to closing event, median | %.2f ms |\n", percentile(to_end, 0.5));
  std::printf("| transcript | %d lines, %.1f KiB |\n", TRANSCRIPT_LINES, static_cast<double>(file_size) / 1024.0);
  std::printf("| events sent | %ld |\n", events);
  std::printf("| first to last event | %.1f ms |\n", relay_ms);
  std::printf("| claude_ask to last event | %.1f ms |\n", total_ms);
  // Milliseconds to microseconds, then per transcript line: 200 ms over 10,000 lines is 20 us.
  std::printf("| per line | %.2f us |\n", relay_ms * 1000.0 / TRANSCRIPT_LINES);
  std::printf("| events per second | %.0f |\n", static_cast<double>(events) / (relay_ms / 1000.0));
  std::printf("| floor: same bytes through cat, no parsing | %.1f ms |\n", floor_ms);
  std::printf("| RSS before / after | %ld / %ld KiB |\n", rss_before, rss_after);
  if (!rss.empty()) {
    auto [lo, hi] = std::minmax_element(rss.begin(), rss.end());
    std::printf("| RSS while streaming (every %d events) min / max | %ld / %ld KiB |\n", RSS_EVERY, *lo, *hi);
  }
  // Judges the first-to-last-event time, not the total. The 10,000 in the label is fixed text and
  // must be kept in step with TRANSCRIPT_LINES.
  std::printf("| target: 10,000-line turn adds under 1 s | %s |\n", relay_ms < 1000.0 ? "met" : "MISSED");
  std::printf("\nlast event: %s\n", page.last.c_str());

  // With an error code, a failed clean-up does not throw and cannot spoil a finished run.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
