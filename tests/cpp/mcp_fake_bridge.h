#pragma once
// A stand-in for the application's end of the bridge: a real loopback
// listener on its own thread that answers each request line through a
// function and records what it received.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net.h"

namespace brimvale::testing {

class FakeBridge {
 public:
  // What to do with one request: a line to send back (without "\n"), or
  // nullopt to close the connection without answering.
  using Answer = std::function<std::optional<std::string>(const nlohmann::json& request)>;

  // `close_after_reply`: the application ends each connection after one answer.
  explicit FakeBridge(Answer answer, bool close_after_reply = false)
      : answer_(std::move(answer)), close_after_reply_(close_after_reply) {
    auto l = platform::bind_loopback();
    if (!l) throw std::runtime_error(l.error());
    listener_ = std::move(*l);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeBridge() { stop(); }

  void stop() {
    if (stopped_.exchange(true)) return;
    listener_.socket.shutdown_both();
    {
      std::lock_guard lock(mu_);
      for (auto* s : open_) s->shutdown_both();
    }
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port; }
  int connections() const { return connections_.load(); }
  int closed() const { return closed_.load(); }
  std::vector<nlohmann::json> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The request lines exactly as they arrived, without their line feeds.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // One connection at a time, as the MCP process uses it.
  void serve() {
    for (;;) {
      auto accepted = platform::accept_connection(listener_.socket);
      if (!accepted) return;
      ++connections_;
      platform::Socket s = std::move(*accepted);
      {
        std::lock_guard lock(mu_);
        open_.push_back(&s);
      }
      platform::LineReader reader(s.fd(), {.max_line = 1u << 26, .unfinished_last_line = false});
      std::string line;
      while (!stopped_ && reader.read(line) == platform::LineReader::Status::line) {
        auto request = nlohmann::json::parse(line, nullptr, false);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
          lines_.push_back(line);
        }
        auto reply = answer_(request);
        if (!reply || !platform::write_all(s, *reply + "\n") || close_after_reply_) break;
      }
      std::lock_guard lock(mu_);
      open_.clear();
      s = platform::Socket();
      ++closed_;
    }
  }

  Answer answer_;
  platform::Listener listener_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  bool close_after_reply_ = false;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> requests_;
  std::vector<std::string> lines_;
  std::vector<platform::Socket*> open_;
};

}  // namespace brimvale::testing
