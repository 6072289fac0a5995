// The shell: mode switch helpers, setup, the close handshake and the
// assembly of the desktop application from the host, the generated context
// and the hooks.
#include "shell.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "agent.h"
#include "core/assets.h"
#include "bridge.h"
#include "commands.h"
#include "leftovers.h"
#include "mcp_config.h"
#include "platform/env.h"
#include "platform/net.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "states.h"
#include "core/token.h"

namespace brimvale {

const char* const BEFORE_CLOSE = R"JS((async () => {
  let answer;
  try {
    if (window.__brimvaleBeforeClose !== undefined) answer = await window.__brimvaleBeforeClose();
  } catch (_) {}
  window.__brimvaleIpc.invoke(answer === 'stay' ? 'stay_open' : 'close_window');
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

std::optional<std::chrono::milliseconds> take_close_fallback_flag(std::vector<std::string>& argv) {
  constexpr std::string_view flag = CLOSE_FALLBACK_FLAG;
  constexpr long long most = 60'000;
  std::optional<std::chrono::milliseconds> delay;
  for (auto it = argv.size() > 1 ? argv.begin() + 1 : argv.end(); it != argv.end();) {
    if (!it->starts_with(flag)) {
      ++it;
      continue;
    }
    std::string_view digits = std::string_view(*it).substr(flag.size());
    long long ms = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec == std::errc() && end == digits.data() + digits.size() && ms >= 0 && ms <= most)
      delay = std::chrono::milliseconds(ms);
    it = argv.erase(it);
  }
  return delay;
}

// ---------------------------------------------------------------------------
// Setup.

Status setup_app(host::Application& app) {
  auto listener = platform::bind_loopback();
  if (!listener) return Error{"the tool bridge cannot listen on 127.0.0.1: " + listener.error()};
  std::uint16_t port = listener->port;
  std::string token = random_token(platform::current_process_id());
  auto waiting = std::make_shared<WaitingTable>();

  // The accept loop runs on a thread the application owns: when the event
  // loop ends, the server closes its listener and connections and the
  // thread is joined.
  auto server = std::make_shared<BridgeServer>(app, token, std::move(*listener), waiting);
  std::shared_ptr<std::thread> accept;
  try {
    accept = std::make_shared<std::thread>([server] { server->run(); });
  } catch (const std::exception& e) {
    return Error{std::string("the tool bridge cannot start its thread: ") + e.what()};
  }
  app.stop_on_exit([server, accept] {
    server->stop();
    accept->join();
  });

  if (auto folder = platform::app_data_folder()) {
    // A run that was killed may have left Claude Code running and half a download behind.
    (void)leftovers::clear_leftovers(*folder);
    auto claude = *folder / "claude";
    // The file holds the bridge token: keep the folder and file owner-only.
    if (platform::create_private_folder(claude)) (void)write_mcp_config(claude, port, token);
  }

  auto bridge = std::make_shared<Bridge>();
  bridge->port = port;
  bridge->token = token;
  bridge->waiting = waiting;
  auto running = std::make_shared<Running>();
  app.states().manage(bridge);
  app.states().manage(running);
  app.states().manage(std::make_shared<PendingUpdate>());
  // Stops run newest first: a turn still running is ended and its worker
  // joined, then the bridge closes.
  app.stop_on_exit([running] { stop_turns(*running); });
  return ok_status();
}

// ---------------------------------------------------------------------------
// Close handshake.

void close_fallback(host::Window& window) {
  READY_TO_CLOSE.store(true);
  window.destroy();
}

void handle_close_request(host::Application& app, host::Window& window, host::WindowEvent& event,
                          std::chrono::milliseconds fallback_delay) {
  if (event.kind != host::WindowEventKind::close_requested) return;
  if (READY_TO_CLOSE.load()) return;
  // A window without its web view has no page to ask: the close proceeds.
  if (!window.has_web_view()) return;
  event.prevent_close();
  if (window.evaluate(BEFORE_CLOSE)) {
    std::weak_ptr<host::Window> held = window.shared_from_this();
    const std::uint64_t stays = CLOSE_STAYS.load();
    app.run_after(fallback_delay, [held, stays] {
      // The page answered that it stays open meanwhile.
      if (CLOSE_STAYS.load() != stays) return;
      if (auto w = held.lock()) close_fallback(*w);
    });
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
  auto fallback = take_close_fallback_flag(argv);
#ifndef BRIMVALE_AUTOMATION
  automation = false;
  fallback.reset();
#endif
  // WebKit opens a remote inspector whenever one of these is set, release builds too.
  if (!automation) {
    for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) platform::unset_env(name);
  }
  const std::chrono::milliseconds delay = fallback.value_or(limits::CLOSE_FALLBACK_DELAY);

  host::Builder builder;
  builder.opener = true;
  builder.opener_link_clicks = true;
  builder.updater = true;
  builder.setup = setup_app;
  builder.window_event_hooks.push_back([delay](host::Application& app, host::Window& window, host::WindowEvent& event) {
    handle_close_request(app, window, event, delay);
  });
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
