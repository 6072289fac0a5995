#pragma once
// The Claude Code agent as the page's commands see it: one turn per message,
// reported through `claude` events. All three run on the event loop's thread
// and return at once; the turn itself runs on a worker thread.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/app.h"
#include "core/result.h"
#include "states.h"

namespace brimvale {

// Body of `claude_ask`: finds Claude Code, writes the project folder's
// mcp.json, claims the one turn slot and starts the worker. An error holds the
// sentence the page shows (e.g. a turn is already running).
Status start_claude(host::App& app, const Bridge& bridge, Running& running,
                    const std::string& project, const std::string& text,
                    std::optional<std::string> resume);

// Body of `claude_stop`: ends a preparing turn at once with "Stopped.", or
// kills a running Claude Code's whole process tree and waits for the kill.
// Nothing happens when no turn runs.
void stop_claude(host::App& app, Running& running);

// When the application stops: frees the turn slot, kills a running Claude
// Code's process tree and waits until every turn worker has ended. A worker
// that is preparing finishes the step it is in and starts nothing more.
void stop_turns(Running& running);

// Body of `claude_status`: {"claude": path} or {"claude": null}, looked up
// afresh on every call.
nlohmann::json claude_status();

}  // namespace brimvale
