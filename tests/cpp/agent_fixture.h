#pragma once
// Temporary trees with stand-in programs for the agent's tests, and a fake
// application handle that records the events it is given.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_internal.h"
#include "host/app.h"

namespace agent_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// A fresh folder holding bin/ (the whole PATH), home/, data/ (the
// application data root), local/ and programs/ (the Python roots) and log/
// where stand-ins record what they saw.
struct Tree {
  fs::path root, bin, home, data, local, programs, log;

  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "brimvale-agent-XXXXXX").string();
    root = fs::path(::mkdtemp(tmpl.data()));
    bin = root / "bin";
    home = root / "home";
    data = root / "data";
    local = root / "local";
    programs = root / "programs";
    log = root / "log";
    for (const auto& d : {bin, home, data, local, programs, log}) fs::create_directories(d);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Writes an executable /bin/sh script; stand-ins use shell built-ins and
  // absolute paths only, since bin/ is all of their PATH.
  fs::path script(const fs::path& path, const std::string& body) const {
    spit(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // A Python 3 that answers on PATH.
  void python_on_path() const { script(bin / "python", "printf 'Python 3.12.1\\n'\n"); }
  // The design skill as a file, so no plugin command runs.
  void skill_present() const { spit(home / ".claude" / "skills" / "ui-ux-pro-max" / "SKILL.md", "# skill\n"); }

  brimvale::agent::AgentEnv env() const {
    brimvale::agent::AgentEnv e;
    e.flavor = brimvale::agent::Flavor::posix;
    e.home = home.string();
    e.path = bin.string();
    e.localappdata = local.string();
    e.programfiles = programs.string();
    e.app_data = data;
    e.child_env = std::vector<std::string>{"PATH=" + bin.string(), "HOME=" + home.string()};
    return e;
  }
};

// Records every event; waits are bounded by the caller's time-out.
class FakeApp : public brimvale::host::App {
 public:
  // Runs on the emitting thread before the event is recorded.
  std::function<void(const ordered_json&)> on_event;

  bool emit(const std::string& event, const nlohmann::json& payload) override {
    return record(event, ordered_json::parse(payload.dump()));
  }
  bool emit_ordered(const std::string& event, const ordered_json& payload) override { return record(event, payload); }

  std::vector<ordered_json> claude_events() {
    std::lock_guard lock(mu_);
    std::vector<ordered_json> out;
    for (const auto& [name, payload] : events_) {
      if (name == "claude") out.push_back(payload);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

  // True once some recorded `claude` payload satisfies pred.
  bool wait_for(const std::function<bool(const ordered_json&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& [name, payload] : events_) {
        if (name == "claude" && pred(payload)) return true;
      }
      return false;
    });
  }
  bool wait_for_kind(const std::string& kind, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for([&](const ordered_json& p) { return p.value("kind", "") == kind; }, timeout);
  }
  bool wait_for_closing(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [](const ordered_json& p) {
          std::string k = p.value("kind", "");
          return k == "done" || k == "failed" || k == "session_missing";
        },
        timeout);
  }

 private:
  bool record(const std::string& event, ordered_json payload) {
    if (on_event) on_event(payload);
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(event, std::move(payload));
    }
    cv_.notify_all();
    return true;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

// Waits until path exists.
inline bool wait_for_file(const fs::path& p, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether a process is gone (absent, or dead and waiting to be reaped by
// someone else).
inline bool process_gone(int pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace agent_test
