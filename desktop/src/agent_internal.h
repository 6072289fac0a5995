#pragma once
// The agent's pieces behind the three commands of agent.h, exposed for tests.
//
// A turn: start_claude_with claims the one `Running` slot and starts
// agent_job_thread, which makes sure Python 3 and the design skill are there,
// writes design-workflow.md and runs Claude Code, relaying its streamed JSON
// output as `claude` events. Every accepted turn ends with exactly one of
// `done`, `session_missing` or `failed`, sent after the slot was freed.
//
// Everything read from the machine (home, PATH, the Python roots, the data
// folder, the children's environment) comes in through AgentEnv, so tests
// run against temporary trees with stand-in programs. The Windows names and
// separators are data selected by Flavor and checked on any machine.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_limits.h"
#include "host/app.h"
#include "mcp_config.h"
#include "platform/lines.h"
#include "platform/path_list.h"
#include "platform/process.h"
#include "core/result.h"
#include "states.h"
#include "core/text.h"

namespace brimvale::agent {

inline constexpr const char* SKILL_NAME = "ui-ux-pro-max";
inline constexpr const char* SKILL_MARKETPLACE = "nextlevelbuilder/ui-ux-pro-max-skill";
inline constexpr const char* SKILL_PLUGIN_ID = "ui-ux-pro-max@ui-ux-pro-max-skill";
inline constexpr const char* PYTHON_DOWNLOAD_URL = "https://www.python.org/downloads/";
inline constexpr std::size_t FOLDER_NAME_LIMIT = 64;
inline constexpr std::size_t ERROR_TAIL_LINES = 20;
inline constexpr std::size_t WINGET_TAIL_LINES = 6;

inline constexpr const char* NO_CLAUDE_TEXT =
    "Claude Code is not on this computer. Brimvale uses your own Claude Code — install it and sign in, then try "
    "again.";
inline constexpr const char* BUSY_TEXT = "Claude is still working on the last message.";
inline constexpr const char* STOPPED_TEXT = "Stopped.";
inline constexpr const char* USAGE_LIMIT_TEXT =
    "Claude Code has reached your plan's usage limit. What it made so far is on the canvas; send another message "
    "once the limit resets.";
inline constexpr const char* TURN_LIMIT_TEXT = "It stopped after its turn limit.";
inline constexpr const char* INSTALLING_PYTHON_TEXT = "Installing Python for the design skill…";
// Ends a line that was cut because it was too long.
inline constexpr const char* LINE_CUT_MARKER = " … [rest of the line dropped]";

// ---- platform names as data ----

using platform::Flavor;
using platform::host_flavor;
using platform::path_list_separator;
using platform::split_path_list;
using platform::join_path_list;
using platform::join_dir;
using platform::is_absolute_dir;

// Where Claude Code may be, in the order tried: the home folder's install
// places, then each absolute PATH entry with each program name.
std::vector<std::string> claude_candidates(Flavor f, const std::optional<std::string>& home,
                                           const std::optional<std::string>& path);
// Folders whose "Python3…" entries may hold a Python install, in order.
std::vector<std::string> python_roots(Flavor f, const std::optional<std::string>& localappdata,
                                      const std::optional<std::string>& programfiles);
std::string python_program_name(Flavor f);  // python.exe
std::string scripts_folder_name(Flavor f);  // Scripts

// ---- the world the agent sees ----

// How long each preparation step may run before it is killed.
struct AgentTimeouts {
  std::chrono::milliseconds probe = limits::AGENT_PROBE_TIMEOUT;
  std::chrono::milliseconds plugin_list = limits::AGENT_PLUGIN_LIST_TIMEOUT;
  std::chrono::milliseconds plugin_change = limits::AGENT_PLUGIN_CHANGE_TIMEOUT;
  std::chrono::milliseconds python_install = limits::AGENT_PYTHON_INSTALL_TIMEOUT;
};

// Longest line kept of Claude Code's standard output, and of its standard
// error; the rest of a longer line is dropped and LINE_CUT_MARKER added.
struct OutputLimits {
  std::size_t output_line = limits::AGENT_MAX_OUTPUT_LINE;
  std::size_t error_line = limits::AGENT_MAX_ERROR_LINE;
  // The most of the error tail that goes to the page, newest lines kept.
  std::size_t error_tail = limits::AGENT_MAX_ERROR_TAIL;
};

struct AgentEnv {
  Flavor flavor = host_flavor();
  std::optional<std::string> home;  // USERPROFILE, else HOME
  std::optional<std::string> path;  // PATH
  std::optional<std::string> localappdata;
  std::optional<std::string> programfiles;
  Result<std::filesystem::path> app_data = Error{"The application data folder is not known."};
  // Environment of every child; nullopt inherits ours.
  std::optional<std::vector<std::string>> child_env;
  // The program that installs Python when none answers; nullopt where the
  // person installs it, and is told how by `python_missing_text`.
  std::optional<std::string> winget = "winget";
  std::string python_missing_text;
  std::string python_download_url = PYTHON_DOWNLOAD_URL;
  AgentTimeouts timeouts;
  OutputLimits output;
  // The turn's processes: every program the turn starts is recorded here,
  // so a stop or the application's exit ends them all. Set per turn.
  std::shared_ptr<platform::ChildScope> children;
};

// Filled from this process's environment and folders.
AgentEnv env_from_system();

// ---- events ----

struct AgentEvent {
  enum class Kind { preparing, said, using_tool, answered, done, failed, session_missing };
  Kind kind = Kind::failed;
  std::string text;     // preparing, said
  std::string id;       // using, answered
  std::string tool;     // using
  nlohmann::ordered_json input;  // using, as Claude Code gave it
  bool ok = false;      // answered, done
  std::string summary;  // answered, done
  std::optional<std::string> session;     // done
  std::optional<std::string> stopped_by;  // done
  std::string detail;   // failed

  static AgentEvent preparing(std::string text);
  static AgentEvent said(std::string text);
  static AgentEvent using_tool(std::string id, std::string tool, nlohmann::ordered_json input);
  static AgentEvent answered(std::string id, bool ok, std::string summary);
  static AgentEvent done(bool ok, std::optional<std::string> session, std::string summary,
                         std::optional<std::string> stopped_by);
  static AgentEvent failed(std::string detail);
  static AgentEvent session_missing();

  // Members in declared order, `kind` first, absent values as null.
  nlohmann::ordered_json to_json() const;
  bool closes_turn() const { return kind == Kind::done || kind == Kind::failed || kind == Kind::session_missing; }
};

// Sends the `claude` event; a page that cannot receive it is ignored.
void send_event(host::App& app, const AgentEvent& event);

// ---- text helpers ----

// Lines of s ("\n" ends a line, a "\r" before it is dropped).
std::vector<std::string> split_lines(std::string_view s);
// "60 seconds", "15 minutes": a limit as the person reads it.
std::string duration_text(std::chrono::milliseconds d);
// A line read from a process as text (U+FFFD for invalid bytes); a cut line
// loses the broken character at its end and gets LINE_CUT_MARKER.
std::string line_text(std::string_view bytes, bool cut);
// The error tail as the page gets it: the lines joined by line breaks, the
// oldest left out while the text is longer than `max_bytes`.
std::string tail_text(const std::deque<std::string>& tail, std::size_t max_bytes);

// ---- turn start ----

std::optional<std::filesystem::path> find_claude(const AgentEnv& env);
std::string sanitize_folder_name(std::string_view name, std::size_t limit);
// The text of a path, U+FFFD for what cannot be represented.
std::string path_text(const std::filesystem::path& p);
nlohmann::json claude_status_for(const AgentEnv& env);
Status start_claude_with(const AgentEnv& env, host::App& app, const Bridge& bridge, Running& running,
                         const std::string& project, const std::string& text, std::optional<std::string> resume);

// ---- the worker ----

struct JobRecord {
  AgentEnv env;
  host::App* app = nullptr;
  Running* running = nullptr;
  std::uint64_t id = 0;
  std::filesystem::path claude;
  std::filesystem::path folder;
  std::filesystem::path mcp_config;
  std::string message;
  std::optional<std::string> resume;
};

void agent_job_thread(JobRecord job);
// Ends the turn with `failed` if `running` still holds job `id`; else drops it.
void fail_job(host::App& app, Running& running, std::uint64_t id, const std::string& detail);

// ---- configuration files ----

std::string design_workflow_text();
// Writes folder/design-workflow.md; the error is the system's text.
Result<std::filesystem::path> write_design_workflow(const std::filesystem::path& folder);

// ---- Python ----

struct PythonSearch {
  enum class Where { on_path, in_folder, not_found };
  Where where = Where::not_found;
  std::filesystem::path folder;  // in_folder only
};

bool probe_python(const AgentEnv& env, const std::string& program, const std::vector<std::string>& args);
std::uint32_t python_folder_version(const std::filesystem::path& folder);
PythonSearch find_python(const AgentEnv& env);
// The PATH for Claude Code: the Python folder, its scripts folder, then the
// inherited entries.
std::string python_path_env(Flavor f, const std::string& folder, const std::optional<std::string>& inherited);
// The last `max_lines` lines of standard output and error, each trimmed.
std::string output_tail(std::string_view out, std::string_view err, std::size_t max_lines);
std::string python_failure_text(const AgentEnv& env, const std::string& detail);
// The Python folder (none when Python answers from PATH) or a failure text.
Result<std::optional<std::filesystem::path>> ensure_python(const AgentEnv& env, host::App& app);

// ---- design skill ----

struct PluginState {
  enum class Kind { on, off, missing };
  Kind kind = Kind::missing;
  std::string id;  // off only
};

Result<std::string> run_claude_command(const AgentEnv& env, const std::filesystem::path& claude,
                                       const std::vector<std::string>& args);
PluginState plugin_state_from_list(const nlohmann::json& list);
Result<PluginState> read_plugin_list(const AgentEnv& env, const std::filesystem::path& claude);
std::string skill_failure_text(const std::string& detail);
Status ensure_design_skill(const AgentEnv& env, const std::filesystem::path& claude, host::App& app);

// ---- turn runner ----

std::vector<std::string> claude_turn_args(const std::filesystem::path& mcp_config,
                                          const std::filesystem::path& workflow,
                                          const std::optional<std::string>& resume);
// Session ids are UUID-like; anything else is refused before it reaches a
// command line.
bool looks_like_session_id(std::string_view id);
std::optional<std::string> first_text(const nlohmann::ordered_json& items);
// The events of one output line, in order. A result line's event is not
// returned but stored in `closing`, replacing an earlier one.
std::vector<AgentEvent> events_from_line(std::string_view line, std::optional<AgentEvent>& closing);
// What the turn's tail thread runs on Claude Code's standard error: reads
// lines until the pipe ends (or, with `until_fd`, until Claude Code has
// ended and its leftovers are read), keeps the last `max_lines` that are not
// blank, each cut to `max_line` bytes.
std::deque<std::string> stderr_tail_thread(platform::Fd& fd, std::size_t max_lines, std::size_t max_line,
                                           int until_fd = -1);
Status run_claude(const JobRecord& job, const std::filesystem::path& workflow,
                  const std::optional<std::filesystem::path>& python_folder);
void stop_claude_in(host::App& app, Running& running);

}  // namespace brimvale::agent
