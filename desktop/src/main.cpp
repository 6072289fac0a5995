// Entry point: one executable, two modes. `brimvale mcp ...` is the MCP
// server; anything else is the desktop application, assembled here from the
// host, the generated context and the shell's hooks.
#include "main.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "assets.h"
#include "context.h"
#include "host/serve.h"
#include "host/ipc.h"
#include "mcp_config.h"
#include "oauth.h"
#include "platform/env.h"
#include "platform/net.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "states.h"
#include "token.h"
#include "updater.h"
#include "worker_pool.h"

#if __has_include("agent.h")
#include "agent.h"
#define BRIMVALE_HAS_AGENT 1
#endif
#if __has_include("bridge.h")
#include "bridge.h"
#define BRIMVALE_HAS_BRIDGE 1
#endif
#if __has_include("mcp.h")
#include "mcp.h"
#define BRIMVALE_HAS_MCP 1
#endif

namespace brimvale {

using nlohmann::json;

const char* const BEFORE_CLOSE = R"JS((async () => {
  try {
    if (window.__brimvaleBeforeClose !== undefined) await window.__brimvaleBeforeClose();
  } catch (_) {}
  window.__brimvaleIpc.invoke('close_window');
})();)JS";

bool is_mcp_mode(const std::vector<std::string>& argv) { return argv.size() >= 2 && argv[1] == "mcp"; }

bool take_automation_flag(std::vector<std::string>& argv) {
  bool found = false;
  for (auto it = argv.size() > 1 ? argv.begin() + 1 : argv.end(); it != argv.end();) {
    if (*it == AUTOMATION_FLAG) {
      it = argv.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  return found;
}

namespace {

// ---------------------------------------------------------------------------
// Reading a command's parameters: the first missing or ill-typed one stops the
// reading and the call is rejected with a text naming it and the command.

std::string arg_error_text(const std::string& cmd, const std::string& name, const std::string& why) {
  return "invalid args `" + name + "` for command `" + cmd + "`: " + why;
}

class Params {
 public:
  Params(host::Application& app, host::CommandCall& call) : app_(app), call_(call) {}

  std::optional<std::string> text(const std::string& name) {
    auto it = call_.args.find(name);
    if (it == call_.args.end() || it->is_null()) return fail(name, "command " + call_.name + " missing required key " + name);
    if (!it->is_string()) return fail(name, "invalid type: expected a string");
    return it->get<std::string>();
  }
  // Absent or null mean none; anything else must be a string.
  std::optional<std::optional<std::string>> optional_text(const std::string& name) {
    auto it = call_.args.find(name);
    if (it == call_.args.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) {
      fail(name, "invalid type: expected a string or null");
      return std::nullopt;
    }
    return std::optional<std::string>(it->get<std::string>());
  }
  std::optional<std::uint64_t> u64(const std::string& name) {
    auto it = call_.args.find(name);
    if (it == call_.args.end() || it->is_null()) return fail(name, "command " + call_.name + " missing required key " + name);
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
      if (it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
      return fail(name, "invalid value: a negative number, expected u64");
    }
    return fail(name, "invalid type: expected a whole number from 0 to 18446744073709551615");
  }
  std::optional<json> any(const std::string& name) {
    auto it = call_.args.find(name);
    if (it == call_.args.end()) return fail(name, "command " + call_.name + " missing required key " + name);
    return *it;
  }
  template <typename T>
  std::shared_ptr<T> state(const std::string& name) {
    auto s = app_.template managed_state<T>();
    if (!s) fail(name, "state not managed for field `" + name + "`");
    return s;
  }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  std::nullopt_t fail(const std::string& name, const std::string& why) {
    if (!error_) error_ = arg_error_text(call_.name, name, why);
    return std::nullopt;
  }
  host::Application& app_;
  host::CommandCall& call_;
  std::optional<std::string> error_;
};


bool is_async_command(const std::string& name) {
  return name == "update_check" || name == "update_install" || name == "social_sign_in";
}

bool is_sync_command(const std::string& name) {
  static const char* const names[] = {"claude_ask",  "claude_stop",  "claude_status",        "tool_reply",
                                      "app_version", "close_window", "social_sign_in_cancel"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The three bodies that run on the async runtime. They read their
// parameters there, as the framework would.
void run_async_command(host::Application& app, host::CommandCall call) {
  Params p(app, call);
  if (call.name == "update_check" || call.name == "update_install") {
    auto pending = p.state<PendingUpdate>("pending");
    if (p.failed()) return call.answer.reject(p.error());
    if (call.name == "update_check") return updater::update_check(app, *pending, call.answer);
    return updater::update_install(app, *pending, call.answer);
  }
  auto provider = p.text("provider");
  auto domain = provider ? p.text("domain") : std::nullopt;
  if (p.failed()) return call.answer.reject(p.error());
  auto started = begin_social_sign_in(*provider, *domain, host::open_url_external);
  if (!started) return call.answer.reject(started.error());
  // The wait may last minutes: it answers the call from the blocking pool and
  // holds no runtime thread meanwhile.
  auto wait = std::make_shared<SignInWait>(std::move(*started));
  host::Responder answer = call.answer;
  blocking_pool().submit([wait, answer]() mutable {
    try {
      auto token = callback_server_task(std::move(*wait));
      if (token) answer.resolve(*token);
      else answer.reject(token.error());
    } catch (const std::exception& e) {
      answer.reject(std::string("The sign-in wait failed: ") + e.what());
    }
  });
}

void deliver_reply(WaitingTable& waiting, std::uint64_t id, json result) {
#ifdef BRIMVALE_HAS_BRIDGE
  deliver_tool_reply(waiting, id, std::move(result));
#else
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(waiting.mu);
    auto it = waiting.calls.find(id);
    if (it == waiting.calls.end()) return;
    channel = it->second;
    waiting.calls.erase(it);
  }
  channel->send(std::move(result));
#endif
}

void run_sync_command(host::Application& app, host::CommandCall& call) {
  Params p(app, call);
  const std::string& name = call.name;
  if (name == "app_version") {
    call.answer.resolve(app.version());
  } else if (name == "close_window") {
    READY_TO_CLOSE.store(true);
    if (call.window) call.window->destroy();
    call.answer.resolve(nullptr);
  } else if (name == "tool_reply") {
    auto bridge = p.state<Bridge>("bridge");
    auto id = bridge ? p.u64("id") : std::nullopt;
    auto result = id ? p.any("result") : std::nullopt;
    if (p.failed()) return call.answer.reject(p.error());
    deliver_reply(*bridge->waiting, *id, std::move(*result));
    call.answer.resolve(nullptr);
  } else if (name == "social_sign_in_cancel") {
    SIGN_IN_GENERATION.fetch_add(1);
    call.answer.resolve(nullptr);
  } else if (name == "claude_ask") {
    auto bridge = p.state<Bridge>("bridge");
    auto running = bridge ? p.state<Running>("running") : nullptr;
    auto project = running ? p.text("project") : std::nullopt;
    auto text = project ? p.text("text") : std::nullopt;
    auto resume = text ? p.optional_text("resume") : std::nullopt;
    if (p.failed()) return call.answer.reject(p.error());
#ifdef BRIMVALE_HAS_AGENT
    Status started = start_claude(app, *bridge, *running, *project, *text, *resume);
    if (!started) return call.answer.reject(started.error());
    call.answer.resolve(nullptr);
#else
    call.answer.reject("This build of Brimvale cannot run Claude Code yet.");
#endif
  } else if (name == "claude_stop") {
    auto running = p.state<Running>("running");
    if (p.failed()) return call.answer.reject(p.error());
#ifdef BRIMVALE_HAS_AGENT
    stop_claude(app, *running);
    call.answer.resolve(nullptr);
#else
    call.answer.reject("This build of Brimvale cannot run Claude Code yet.");
#endif
  } else if (name == "claude_status") {
#ifdef BRIMVALE_HAS_AGENT
    call.answer.resolve(claude_status());
#else
    call.answer.reject("This build of Brimvale cannot run Claude Code yet.");
#endif
  }
}

}  // namespace

bool dispatch_command(host::Application& app, host::CommandCall& call) {
  bool sync = is_sync_command(call.name);
  if (!sync && !is_async_command(call.name)) return false;
  // The own commands answer only the app's own pages.
  if (!host::is_app_origin(call.page_url)) {
    call.answer.reject("The command " + call.name + " is refused: the page is not one of Brimvale's own.");
    return true;
  }
  if (sync) {
    run_sync_command(app, call);
    return true;
  }
  host::Application* handle = &app;
  async_runtime().submit([handle, call]() mutable {
    try {
      run_async_command(*handle, call);
    } catch (const std::exception& e) {
      call.answer.reject(std::string("The command failed: ") + e.what());
    }
  });
  return true;
}

// ---------------------------------------------------------------------------
// Setup.

Status setup_app(host::Application& app) {
  auto listener = platform::bind_loopback();
  if (!listener) return Error{"the tool bridge cannot listen on 127.0.0.1: " + listener.error()};
  std::uint16_t port = listener->port;
  std::string token = random_token();
  auto waiting = std::make_shared<WaitingTable>();

#ifdef BRIMVALE_HAS_BRIDGE
  host::App* handle = &app;
  std::thread([handle, token, l = std::move(*listener), waiting]() mutable {
    bridge_accept_loop(*handle, token, std::move(l), waiting);
  }).detach();
#else
  // Until the bridge server exists, accept and close so MCP clients fail fast.
  std::thread([l = std::move(*listener)]() {
    for (;;) {
      auto s = platform::accept_connection(l.socket);
      if (!s) return;
    }
  }).detach();
#endif

  if (auto folder = platform::app_data_folder()) {
    auto claude = *folder / "claude";
    // The file holds the bridge token: keep the folder and file owner-only.
    if (platform::create_private_folder(claude)) (void)write_mcp_config(claude, port, token);
  }

  auto bridge = std::make_shared<Bridge>();
  bridge->port = port;
  bridge->token = token;
  bridge->waiting = waiting;
  app.states().manage(bridge);
  app.states().manage(std::make_shared<Running>());
  app.states().manage(std::make_shared<PendingUpdate>());
  return ok_status();
}

// ---------------------------------------------------------------------------
// Close handshake.

void close_fallback_thread(std::shared_ptr<host::Window> window, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  READY_TO_CLOSE.store(true);
  window->destroy();
}

void handle_close_request(host::Window& window, host::WindowEvent& event) {
  if (event.kind != host::WindowEventKind::close_requested) return;
  if (READY_TO_CLOSE.load()) return;
  // A window without its web view has no page to ask: the close proceeds.
  if (!window.has_web_view()) return;
  event.prevent_close();
  if (window.evaluate(BEFORE_CLOSE)) {
    std::thread(close_fallback_thread, window.shared_from_this(), CLOSE_FALLBACK_DELAY).detach();
    return;
  }
  READY_TO_CLOSE.store(true);
  window.destroy();
}

// ---------------------------------------------------------------------------
// Desktop mode.

std::optional<AppContext> context_thread(const AssetTable& assets) {
  std::optional<AppContext> context;
  Status started = platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK, "context_thread", [&] {
    try {
      context.emplace(build_context(assets));
    } catch (...) {
      context.reset();
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    std::abort();
  }
  return context;
}

int run_desktop(std::vector<std::string> argv) {
  bool automation = take_automation_flag(argv);
#ifndef BRIMVALE_AUTOMATION
  automation = false;
#endif
  // WebKit opens a remote inspector whenever this is set, release builds too.
  if (!automation) platform::unset_env("WEBKIT_INSPECTOR_SERVER");

  host::Builder builder;
  builder.opener = true;
  builder.opener_link_clicks = true;
  builder.updater = true;
  builder.setup = setup_app;
  builder.window_event_hooks.push_back(handle_close_request);
  builder.command_handler = dispatch_command;

  static AssetTable assets(embedded_assets());
  std::optional<AppContext> context = context_thread(assets);
  if (!context) {
    std::fprintf(stderr, "brimvale: the generated application context failed while being created\n");
    return 101;
  }

  // A test drives a test build against its own web service: pages and
  // update checks follow the address it names. Release builds never do.
  if (automation) {
    if (auto url = platform::get_env("BRIMVALE_SERVICE_URL"); url && !url->empty()) context->service_url = *url;
  }

  host::RunOptions options;
  options.automation = automation;
  Status ran = host::run_application(std::move(builder), *context, options);
  if (!ran) {
    std::fprintf(stderr, "error while running Brimvale: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace brimvale

#ifndef BRIMVALE_TESTING
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (brimvale::is_mcp_mode(args)) {
    std::vector<std::string> rest(args.begin() + 2, args.end());
#ifdef BRIMVALE_HAS_MCP
    return brimvale::mcp_main(rest);
#else
    std::cerr << brimvale::MCP_USAGE << "\n";
    return 2;
#endif
  }
  return brimvale::run_desktop(std::move(args));
}
#endif
