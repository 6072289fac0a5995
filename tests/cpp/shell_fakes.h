#pragma once
// Stand-ins for the host in shell tests: an application that records events,
// runs "main-thread" work at once, keeps timers until a test fires them and
// runs its exit stops when it goes; a window that records scripts and destroy
// requests; and a call builder that captures the one answer.
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace brimvale::testing {

struct FakeWindow : host::Window {
  std::string label() const override { return "main"; }
  bool has_web_view() const override { return web_view; }
  bool evaluate(const std::string& script) override {
    std::lock_guard lock(mu);
    scripts.push_back(script);
    return accepts;
  }
  void destroy() override { destroyed.fetch_add(1); }

  bool accepts = true;
  bool web_view = true;
  std::atomic<int> destroyed{0};
  std::mutex mu;
  std::vector<std::string> scripts;
};

struct FakeApp : host::Application {
  ~FakeApp() override { run_exit_stops(); }
  bool emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(event, payload);
    return true;
  }
  std::shared_ptr<host::Window> get_window(const std::string&) override { return window; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mu);
    timers.emplace_back(delay, std::move(fn));
  }
  std::string version() const override { return BRIMVALE_VERSION; }
  std::string service_url() const override { return service; }

  // Runs the timers set so far, as the event loop would once they are due.
  void fire_timers() {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard lock(mu);
      due.swap(timers);
    }
    for (auto& [delay, fn] : due) fn();
  }

  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::string service = "http://127.0.0.1:9";  // nothing listens there
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
};

// The answer a call received; waits for it when it comes from another thread.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> ok;
  nlohmann::json value;
  std::thread::id thread;  // where the answer was given

  host::Responder responder() {
    return host::Responder([this](bool good, const nlohmann::json& v) {
      std::lock_guard lock(mu);
      ok = good;
      value = v;
      thread = std::this_thread::get_id();
      cv.notify_all();
    });
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, timeout, [&] { return ok.has_value(); });
  }
};

inline host::CommandCall make_call(const std::string& name, nlohmann::json args, Answer& answer,
                                   std::shared_ptr<host::Window> window = nullptr,
                                   std::string page = "brimvale://localhost/dashboard.html") {
  return host::CommandCall{name, std::move(args), std::move(page), std::move(window), answer.responder()};
}

}  // namespace brimvale::testing
