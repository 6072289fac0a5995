#pragma once
// Every limit and time-out of the desktop side, in one place. Tests pass
// smaller values through the options structs that default to these.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brimvale::limits {

using namespace std::chrono_literals;

// How long a bridge connection waits for the page to answer a tool call.
inline constexpr std::chrono::milliseconds BRIDGE_WAIT_SHORT = 60s;
// Permission questions and project deletion wait for a person to decide.
inline constexpr std::chrono::milliseconds BRIDGE_WAIT_LONG = 1800s;
// The MCP side's read time-out; longer than the longest wait above so the
// application always answers first.
inline constexpr std::chrono::milliseconds BRIDGE_CLIENT_READ_TIMEOUT = 2100s;

// Longest request line the application reads from a bridge connection; a
// longer one closes the connection. Generous: a screen with nested children
// and inline SVG icons is large, but not this large.
inline constexpr std::size_t BRIDGE_MAX_REQUEST_LINE = 16u << 20;
// Longest line the MCP process takes from standard input. A tool call goes
// on to the application as one bridge request, which may not be longer.
// A longer line is refused and thrown away as it arrives, never kept whole.
inline constexpr std::size_t MCP_MAX_INPUT_LINE = BRIDGE_MAX_REQUEST_LINE;
// Longest reply line the MCP process reads back (the page's answers).
inline constexpr std::size_t BRIDGE_MAX_REPLY_LINE = 64u << 20;
// Connections that sent the token, open at once; a further one is closed
// when it sends its token.
inline constexpr std::size_t BRIDGE_MAX_CONNECTIONS = 64;
// Connections that have not sent the token yet, open at once; a newcomer
// beyond this closes the one that has waited longest.
inline constexpr std::size_t BRIDGE_MAX_PENDING = 64;
// A connection that has not sent a request with the right token by then is
// closed, whatever it does, so strangers cannot hold connection slots.
inline constexpr std::chrono::milliseconds BRIDGE_ADMISSION_DEADLINE = 10s;
// A reply the client does not take within this closes the connection.
inline constexpr std::chrono::milliseconds BRIDGE_WRITE_TIMEOUT = 30s;
// Refusals a stranger may leave unread before it is closed.
inline constexpr std::size_t BRIDGE_MAX_UNREAD_REFUSALS = 64u << 10;
// Refused lines a stranger gets answered before it is closed: a client that
// has the token needs none, so a flood of wrong guesses costs only this much.
inline constexpr std::size_t BRIDGE_MAX_REFUSALS = 8;
// Bytes read from one stranger per wake-up of the accept loop.
inline constexpr std::size_t BRIDGE_PENDING_READ_SLICE = 256u << 10;
// Connections taken from the listener per wake-up before the waiting
// strangers are served again.
inline constexpr std::size_t BRIDGE_ACCEPT_BATCH = 64;
// Pause after a failed accept (for example out of descriptors) before trying again.
inline constexpr std::chrono::milliseconds BRIDGE_ACCEPT_RETRY_PAUSE = 50ms;

// A held close request closes the window this long after it, even when the
// page never answers.
inline constexpr std::chrono::milliseconds CLOSE_FALLBACK_DELAY = 4s;

// Preparing a Claude turn: each step is killed when it runs longer. A probe
// of Python answers at once; Claude Code's plugin list reads local files;
// adding and installing the design skill fetch from the network; installing
// Python with winget downloads and installs a whole runtime.
inline constexpr std::chrono::milliseconds AGENT_PROBE_TIMEOUT = 15s;
inline constexpr std::chrono::milliseconds AGENT_PLUGIN_LIST_TIMEOUT = 60s;
inline constexpr std::chrono::milliseconds AGENT_PLUGIN_CHANGE_TIMEOUT = 300s;
inline constexpr std::chrono::milliseconds AGENT_PYTHON_INSTALL_TIMEOUT = 900s;
// Longest line kept of Claude Code's streamed output. A line holds one
// message with its tool input or result, which the bridge bounds below this.
inline constexpr std::size_t AGENT_MAX_OUTPUT_LINE = 32u << 20;
// Longest line kept of Claude Code's standard error, and the most of its
// tail that goes to the page when a turn fails.
inline constexpr std::size_t AGENT_MAX_ERROR_LINE = 4u << 10;
inline constexpr std::size_t AGENT_MAX_ERROR_TAIL = 16u << 10;

// Social sign-in: how long the callback server waits for the browser in all.
inline constexpr std::chrono::milliseconds SIGN_IN_WAIT = 300s;
// How often the callback server looks at the cancel counter and the clock,
// while nobody connects and while a connection is being read.
inline constexpr std::chrono::milliseconds SIGN_IN_POLL_STEP = 100ms;
// Silence allowed on a callback connection before it is dropped.
inline constexpr std::chrono::milliseconds SIGN_IN_READ_TIMEOUT = 5s;
// A callback connection's whole life, so a client trickling bytes cannot
// hold the one-at-a-time server.
inline constexpr std::chrono::milliseconds SIGN_IN_CONNECTION_DEADLINE = 10s;
// After answering, how long unread bytes are drained so the close does not
// reset the connection before the browser has read the answer.
inline constexpr std::chrono::milliseconds SIGN_IN_LINGER = 500ms;
inline constexpr std::size_t SIGN_IN_READ_CHUNK = 4096;
inline constexpr std::size_t SIGN_IN_MAX_HEAD = 65536;
inline constexpr std::size_t SIGN_IN_MAX_BODY = 65536;
// Longest error text from the browser that reaches the sign-in page's
// banner, in characters.
inline constexpr std::size_t SIGN_IN_MAX_ERROR_CHARS = 200;

// An update check or download, from connecting until the last byte.
inline constexpr std::chrono::milliseconds UPDATE_REQUEST_TIMEOUT = 30s;
// The largest update feed read; a real one is a few hundred bytes.
inline constexpr std::uint64_t UPDATE_MAX_FEED_BYTES = 1u << 20;
// The largest installer downloaded, so a feed cannot fill the disk.
inline constexpr std::uint64_t UPDATE_MAX_INSTALLER_BYTES = 512ull << 20;
// Redirects followed by one update request.
inline constexpr int UPDATE_MAX_REDIRECTS = 10;
// The download's pieces: each is written, hashed and reported as one
// progress event. libcurl hands on about 16 KiB at a time; gathering them
// keeps a 100 MB download to some 1,600 events (each one a script run in the
// page) while a slow connection still moves the bar every second or two.
inline constexpr std::size_t UPDATE_DOWNLOAD_CHUNK = 64u << 10;

}  // namespace brimvale::limits
