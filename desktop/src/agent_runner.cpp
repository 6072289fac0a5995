// One Claude Code turn: start it in the project folder, feed it the message,
// turn each streamed JSON line into events as it arrives, and end the turn
// with exactly one closing event after the turn slot is free again.
#include <algorithm>
#include <cctype>
#include <thread>

#include "agent_internal.h"
#include "leftovers.h"

namespace brimvale::agent {

namespace fs = std::filesystem;
// Lines are read with their members in the order Claude Code wrote them, so
// a tool's input reaches the page as given.
using json = nlohmann::ordered_json;

namespace {

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or(const json* v, std::string fallback) {
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

bool exactly_true(const json* v) { return v && v->is_boolean() && v->get<bool>(); }

std::string strip_server_prefix(std::string name) {
  const std::string prefix = std::string("mcp__") + MCP_SERVER_KEY + "__";
  while (name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

std::string to_lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

AgentEvent answered_from(const json& item) {
  const json* content = member(item, "content");
  std::string text;
  if (content && content->is_string()) {
    text = content->get<std::string>();
  } else if (content && content->is_array()) {
    text = first_text(*content).value_or("");
  }
  std::string id = text_or(member(item, "tool_use_id"), "");
  bool ok = !exactly_true(member(item, "is_error"));
  std::optional<std::string> summary;
  // A page tool answers with its reply object; its own ok and summary win.
  json reply = json::parse(text, nullptr, false);
  if (!reply.is_discarded()) {
    const json* reply_ok = member(reply, "ok");
    if (reply_ok && reply_ok->is_boolean()) ok = reply_ok->get<bool>();
    const json* reply_summary = member(reply, "summary");
    if (reply_summary && reply_summary->is_string()) summary = reply_summary->get<std::string>();
  }
  if (!summary) {
    std::size_t nl = text.find('\n');
    std::string first = nl == std::string::npos ? text : text.substr(0, nl);
    if (nl != std::string::npos && !first.empty() && first.back() == '\r') first.pop_back();
    summary = std::move(first);
  }
  return AgentEvent::answered(std::move(id), ok, std::move(*summary));
}

AgentEvent closing_from(const json& line) {
  std::string subtype = text_or(member(line, "subtype"), "success");
  std::vector<std::string> errors;
  if (const json* e = member(line, "errors"); e && e->is_array()) {
    for (const auto& item : *e) {
      if (item.is_string()) errors.push_back(item.get<std::string>());
    }
  }
  for (const auto& e : errors) {
    if (e.find("No conversation found") != std::string::npos) return AgentEvent::session_missing();
  }

  bool ok = !exactly_true(member(line, "is_error"));
  std::optional<std::string> session;
  if (const json* s = member(line, "session_id"); s && s->is_string()) session = s->get<std::string>();

  std::string summary;
  const json* result = member(line, "result");
  if (result && result->is_string() && !result->get_ref<const std::string&>().empty()) {
    summary = result->get<std::string>();
  } else if (!errors.empty()) {
    for (std::size_t i = 0; i < errors.size(); ++i) {
      if (i) summary += '\n';
      summary += errors[i];
    }
  } else if (subtype != "success") {
    summary = "Claude Code stopped (" + subtype + ").";
  }

  std::optional<std::string> stopped_by;
  if (subtype == "success") {
    stopped_by = std::nullopt;
  } else if (subtype == "error_max_turns") {
    stopped_by = TURN_LIMIT_TEXT;
  } else if (subtype.find("limit") != std::string::npos ||
             to_lower_ascii(summary).find("usage limit") != std::string::npos) {
    stopped_by = USAGE_LIMIT_TEXT;
  }
  return AgentEvent::done(ok, std::move(session), std::move(summary), std::move(stopped_by));
}

}  // namespace

std::vector<std::string> claude_turn_args(const fs::path& mcp_config, const fs::path& workflow,
                                          const std::optional<std::string>& resume) {
  const std::string key = MCP_SERVER_KEY;
  // Paths go over as the bytes the file system knows them by, so a folder
  // name that is not valid text still reaches the same file.
  std::vector<std::string> args = {"-p",
                                   "--mcp-config",
                                   mcp_config.string(),
                                   "--permission-prompt-tool",
                                   "mcp__" + key + "__permission_prompt",
                                   "--allowedTools",
                                   "mcp__" + key,
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--append-system-prompt-file",
                                   workflow.string()};
  if (resume) {
    args.push_back("--resume");
    args.push_back(*resume);
  }
  return args;
}

bool looks_like_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  // A leading "-" would make the value after --resume read as an option.
  if (!std::isalnum(static_cast<unsigned char>(id.front()))) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::string> first_text(const json& items) {
  if (!items.is_array()) return std::nullopt;
  for (const auto& item : items) {
    const json* t = member(item, "text");
    if (t && t->is_string()) return t->get<std::string>();
  }
  return std::nullopt;
}

std::vector<AgentEvent> events_from_line(std::string_view line, std::optional<AgentEvent>& closing) {
  std::vector<AgentEvent> events;
  json value = json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return events;
  std::string type = text_or(member(value, "type"), "");

  if (type == "result") {
    closing = closing_from(value);
    return events;
  }
  if (type != "assistant" && type != "user") return events;

  const json* message = member(value, "message");
  const json* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_array()) return events;

  for (const auto& item : *content) {
    std::string item_type = text_or(member(item, "type"), "");
    if (type == "assistant" && item_type == "text") {
      const json* text = member(item, "text");
      if (text && text->is_string() && !is_blank(text->get_ref<const std::string&>()))
        events.push_back(AgentEvent::said(text->get<std::string>()));
    } else if (type == "assistant" && item_type == "tool_use") {
      const json* input = member(item, "input");
      events.push_back(AgentEvent::using_tool(text_or(member(item, "id"), ""),
                                              strip_server_prefix(text_or(member(item, "name"), "a tool")),
                                              input ? *input : json(nullptr)));
    } else if (type == "user" && item_type == "tool_result") {
      events.push_back(answered_from(item));
    }
  }
  return events;
}

std::deque<std::string> stderr_tail_thread(platform::Fd& fd, std::size_t max_lines, std::size_t max_line,
                                           int until_fd) {
  std::deque<std::string> tail;
  platform::LineReader reader(fd.get(), {.max_line = max_line, .cut_long_lines = true, .until_fd = until_fd});
  while (auto line = reader.next()) {
    std::string text = line_text(*line, reader.cut());
    if (is_blank(text)) continue;
    tail.push_back(std::move(text));
    if (tail.size() > max_lines) tail.pop_front();
  }
  fd.close();
  return tail;
}

Status run_claude(const JobRecord& job, const fs::path& workflow, const std::optional<fs::path>& python_folder) {
  host::App& app = *job.app;
  Running& running = *job.running;

  platform::SpawnSpec launch;
  launch.program = job.claude.string();
  launch.args = claude_turn_args(job.mcp_config, workflow, job.resume);
  launch.cwd = job.folder;
  launch.env = job.env.child_env;
  if (python_folder) {
    std::vector<std::string> base = job.env.child_env ? *job.env.child_env : platform::current_environment();
    launch.env = platform::environment_with(std::move(base), "PATH",
                                          python_path_env(job.env.flavor, python_folder->string(), job.env.path));
  }
  launch.pipe_stdin = true;
  launch.scope = job.env.children;

  // A session id that cannot be one would reach Claude Code's command line
  // unchecked; Claude Code could not resume it anyway.
  bool bad_session = job.resume && !looks_like_session_id(*job.resume);

  std::optional<platform::Child> child;
  {
    std::lock_guard lock(running.mu);
    if (!running.job || running.job->id != job.id) return ok_status();  // stopped while preparing
    if (bad_session) {
      running.job.reset();
    } else {
      auto spawned = platform::Child::spawn(launch);
      if (!spawned) return Error{"Claude Code could not be started: " + spawned.error()};
      child.emplace(std::move(*spawned));
      running.job->pid = child->pid();
    }
  }
  if (bad_session) {
    send_event(app, AgentEvent::session_missing());
    return ok_status();
  }

  // Named in the data folder while it runs, so a run killed meanwhile lets
  // the next start end it. A turn runs on without the record when it cannot be written.
  std::optional<leftovers::Record> record;
  if (job.env.app_data) {
    if (auto made = leftovers::record_turn(job.env.app_data.value(), child->pid())) record.emplace(std::move(*made));
  }

  // Both output pipes are read before and while the message is written, so
  // neither side can stall on a full pipe. All three stop once Claude Code
  // has ended: a process it started (and that left its group) may hold the
  // pipes for ever, and must not hold the turn.
  const int exited = child->exit_fd();
  const OutputLimits& caps = job.env.output;
  std::deque<std::string> tail;
  std::thread tail_thread(
      [&] { tail = stderr_tail_thread(child->err(), ERROR_TAIL_LINES, caps.error_line, exited); });
  std::thread writer([&] {
    (void)child->in().write_all(job.message, exited);
    child->in().close();
  });

  std::optional<AgentEvent> closing;
  platform::LineReader reader(child->out().get(),
                              {.max_line = caps.output_line, .cut_long_lines = true, .until_fd = exited});
  while (auto line = reader.next()) {
    std::string text = line_text(*line, reader.cut());
    for (const auto& event : events_from_line(text, closing)) send_event(app, event);
  }

  auto status = child->wait_exit();
  writer.join();
  tail_thread.join();

  {
    std::lock_guard lock(running.mu);
    running.job.reset();
  }
  // Only now may the process id go back to the system: a stop that read it
  // under the lock has already used it.
  child->reap();
  record.reset();

  if (closing) {
    send_event(app, *closing);
  } else {
    std::string detail;
    if (!tail.empty()) {
      detail = tail_text(tail, caps.error_tail);
    } else if (!status) {
      detail = status.error();
    } else if (!status->success()) {
      detail = "Claude Code stopped (" + platform::format_exit_status(status->code) + ").";
    } else {
      detail = "Claude Code ended without an answer.";
    }
    send_event(app, AgentEvent::failed(detail));
  }
  return ok_status();
}

}  // namespace brimvale::agent
