#pragma once
// The desktop host as the shell sees it: an application with one window and
// its web view, a builder with three hooks (setup, window events, commands),
// page calls answered once through a Responder, and states kept by type.
// Everything here is portable; a backend (host/linux/) fills in the window,
// the web view and the event loop.
//
// Threading: the event loop runs on the main thread; hooks and commands are
// called there. Responder, Window::destroy, Application::run_on_main,
// Application::stop_on_exit and App::emit are safe from any thread;
// Window::evaluate and Application::run_after are main-thread only.
//
// Ownership: what the application starts beside its window (the tool
// bridge's threads, the agent's workers) registers a stop with
// stop_on_exit; the backend runs those stops once its event loop has ended,
// so no such thread outlives the application. Timers of run_after that have
// not fired by then are dropped.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "core/result.h"

namespace brimvale {
struct AppContext;
}

namespace brimvale::host {

using json = nlohmann::json;

// The one answer to one page call. Only the first resolve or reject counts;
// later ones are ignored. Safe from any thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, const json& value)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

  void resolve(const json& value) { settle(true, value); }
  void reject(const std::string& text) { settle(false, json(text)); }
  bool settled() const { return state_ && state_->done.load(); }

 private:
  struct State {
    std::atomic<bool> done{false};
    Sink sink;
  };
  void settle(bool ok, const json& value) {
    if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(ok, value);
  }
  std::shared_ptr<State> state_;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Main thread. True while the window still holds its web view.
  virtual bool has_web_view() const = 0;
  // Main thread. Hands `script` to the window's web view for evaluation
  // without awaiting it; false when the web view cannot take it (gone, or
  // not showing a page of the app's own origin).
  virtual bool evaluate(const std::string& script) = 0;
  // Any thread. Destroys the window through the event loop; raises no close
  // request. Nothing happens when it is already gone.
  virtual void destroy() = 0;
};

enum class WindowEventKind { close_requested, destroyed };

struct WindowEvent {
  WindowEventKind kind;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct CommandCall {
  std::string name;
  json args = json::object();
  std::string page_url;  // address of the calling page
  std::shared_ptr<Window> window;
  Responder answer;
};

// Long-lived states handed to commands by type. Registering a type twice
// replaces nothing and returns false.
class StateRegistry {
 public:
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  // The registered state, or nullptr when it has not been registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class Application : public App {
 public:
  StateRegistry& states() { return states_; }
  // Main thread. Runs `fn` on the event loop's thread once `delay` has
  // passed; dropped when the event loop ends first.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Any thread. Keeps `stop` until the event loop has ended.
  void stop_on_exit(std::function<void()> stop) {
    std::lock_guard lock(exit_mu_);
    exit_stops_.push_back(std::move(stop));
  }
  // Runs every kept stop once, newest first; the backend calls it when its
  // event loop has ended (tests call it themselves).
  void run_exit_stops() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(exit_mu_);
      stops.swap(exit_stops_);
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
  }
  // The registered state of type T, or nullptr before it is registered.
  template <typename T>
  std::shared_ptr<T> managed_state() const {
    return states_.get<T>();
  }
  // The window with this label, or nullptr once it is gone.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  // Any thread: runs `fn` on the event loop's thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // The application's version from its context.
  virtual std::string version() const = 0;
  // The web service's base address from its context (no trailing slash).
  virtual std::string service_url() const = 0;

 private:
  StateRegistry states_;
  std::mutex exit_mu_;
  std::vector<std::function<void()>> exit_stops_;
};

using SetupHook = std::function<Status(Application&)>;
using WindowEventHook = std::function<void(Application&, Window&, WindowEvent&)>;
// Returns false when it does not know the command (the host then rejects it).
using CommandHandler = std::function<bool(Application&, CommandCall&)>;

struct Builder {
  bool opener = false;
  bool opener_link_clicks = false;
  bool updater = false;
  SetupHook setup;
  std::vector<WindowEventHook> window_event_hooks;
  CommandHandler command_handler;
};

struct RunOptions {
  // Let a WebDriver session drive the window (test builds only).
  bool automation = false;
};

// Builds the application from `builder` and `context`, creates the window,
// runs setup and the event loop on this thread until the window is gone,
// then runs the application's exit stops. An error when building, setup or
// running fails.
Status run_application(Builder builder, const AppContext& context, const RunOptions& options);

}  // namespace brimvale::host
