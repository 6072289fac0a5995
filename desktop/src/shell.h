#pragma once
// The shell: the entry's mode switch, the setup hook, the window close
// handshake and the desktop application's assembly. The own commands are in
// commands.h. Everything here runs on the event loop's thread unless said
// otherwise.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_limits.h"
#include "core/context.h"
#include "host/host.h"
#include "core/result.h"

namespace brimvale {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* AUTOMATION_FLAG = "--automation";
// Test builds only: the close fallback's delay in milliseconds, so the window
// tests need not wait the real four seconds.
inline constexpr const char* CLOSE_FALLBACK_FLAG = "--close-fallback-ms=";

// The page script run on a held close request: awaits the page's
// before-close hook (errors ignored), then invokes `close_window`, or
// `stay_open` when the hook answered "stay" (the page holds changes it can
// neither save nor keep, and warns instead of closing).
extern const char* const BEFORE_CLOSE;

// True when the first argument (after the program path) is exactly "mcp".
bool is_mcp_mode(const std::vector<std::string>& argv);

// Takes "--automation" out of `argv`; true when it was there.
bool take_automation_flag(std::vector<std::string>& argv);

// Takes every "--close-fallback-ms=N" out of `argv`; the last valid N (a whole
// number of milliseconds up to one minute), else nullopt.
std::optional<std::chrono::milliseconds> take_close_fallback_flag(std::vector<std::string>& argv);

// The setup hook: bridge listener, token, the bridge server on a thread the
// application owns, mcp.json and the three states. The bridge server and the
// agent's workers are stopped when the event loop ends. An error only when the
// listener cannot be bound or its thread cannot start.
Status setup_app(host::Application& app);

// The window-event hook: holds the first close request while the page's
// before-close hook runs, with a fallback timer on the event loop that closes
// the window after `fallback_delay` if the page never calls `close_window`.
void handle_close_request(host::Application& app, host::Window& window, host::WindowEvent& event,
                          std::chrono::milliseconds fallback_delay = limits::CLOSE_FALLBACK_DELAY);

// The fallback's body: marks the window closable and destroys it (nothing
// happens when it is already gone).
void close_fallback(host::Window& window);

// Builds the application context on its own thread with an 8 MiB stack and
// joins it; nullopt when building failed. Not being able to start the thread
// is fatal.
std::optional<AppContext> context_thread(const AssetTable& assets);

// Runs the desktop application; returns the process exit code.
int run_desktop(std::vector<std::string> argv);

}  // namespace brimvale
