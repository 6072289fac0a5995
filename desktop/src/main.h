#pragma once
// The shell: the entry's mode switch, the ten own commands, the setup hook
// and the window close handshake. Everything here runs on the event loop's
// thread unless said otherwise.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "host/host.h"
#include "result.h"

namespace brimvale {

inline constexpr const char* MCP_USAGE = "usage: brimvale mcp --port <port> --token <token>";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds CLOSE_FALLBACK_DELAY{4000};
inline constexpr const char* AUTOMATION_FLAG = "--automation";

// The page script run on a held close request: awaits the page's
// before-close hook (errors ignored), then invokes `close_window`.
extern const char* const BEFORE_CLOSE;

// True when the first argument (after the program path) is exactly "mcp".
bool is_mcp_mode(const std::vector<std::string>& argv);

// Takes "--automation" out of `argv`; true when it was there.
bool take_automation_flag(std::vector<std::string>& argv);

// The command handler: false for any name that is not one of the ten (the
// host then rejects the call); otherwise the call is answered exactly once,
// at once or from the async runtime.
bool dispatch_command(host::Application& app, host::CommandCall& call);

// The setup hook: bridge listener, token, accept thread, mcp.json and the
// three states. An error only when the listener cannot be bound.
Status setup_app(host::Application& app);

// The window-event hook: holds the first close request while the page's
// before-close hook runs, with a fallback that destroys the window later.
void handle_close_request(host::Window& window, host::WindowEvent& event);

// Body of one fallback thread: sleeps `delay`, marks the window closable
// and destroys it (nothing happens when it is already gone).
void close_fallback_thread(std::shared_ptr<host::Window> window, std::chrono::milliseconds delay);

// Builds the application context on its own thread with an 8 MiB stack and
// joins it; nullopt when building failed. Not being able to start the thread
// is fatal.
std::optional<AppContext> context_thread(const AssetTable& assets);

// Runs the desktop application; returns the process exit code.
int run_desktop(std::vector<std::string> argv);

}  // namespace brimvale
