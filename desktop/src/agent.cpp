/*
 * Runs one Claude Code turn at a time and reports it to the page as `claude` events. A start looks
 * the program up, prepares the project's folder, claims the slot in Running and hands a JobRecord
 * to a worker thread, which goes through Python, the design skill and the workflow file before it
 * launches the program. The slot, guarded by running.mu, is what the worker and the stopping calls
 * share: its job id tells turns apart, and its ChildScope and process id let a stop reach what the
 * turn has started. A worker whose job has left the slot reports no failure.
 */
#include "agent.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "agent_internal.h"
#include "mcp_config.h"
#include "platform/env.h"
#include "platform/python_setup.h"
#include "platform/private_files.h"

namespace brimvale {

Status start_claude(host::App& app, const Bridge& bridge, Running& running, const std::string& project,
                    const std::string& text, std::optional<std::string> resume) {
  return agent::start_claude_with(agent::env_from_system(), app, bridge, running, project, text, std::move(resume));
}

void stop_claude(host::App& app, Running& running) { agent::stop_claude_in(app, running); }

void stop_turns(Running& running) {
  {
    std::lock_guard lock(running.mu);
    // Under the lock, as in a stop: the worker reaps Claude Code only after
    // it has emptied the slot, so the id is still our child's. A preparation
    // step is ended too, and the worker can start nothing more.
    if (running.job && running.job->children) running.job->children->end();
    if (running.job && running.job->pid) (void)platform::kill_process_tree(*running.job->pid);
    // Empties the slot even when Claude Code was running, unlike stop_claude_in. No event is sent
    // here, and a later fail_job from the worker finds no job and stays silent too.
    running.job.reset();
  }
  // The join has to come after the lock is released: a worker takes the same mutex in fail_job, so
  // waiting for it with the lock held would deadlock.
  running.workers.join();
}

nlohmann::json claude_status() { return agent::claude_status_for(agent::env_from_system()); }

}  // namespace brimvale

namespace brimvale::agent {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// ---- platform names ----

std::vector<std::string> claude_candidates(Flavor f, const std::optional<std::string>& home,
                                           const std::optional<std::string>& path) {
  // Only builds names; find_claude tests them on disk. Outside Windows, home "/h" and PATH
  // "/usr/bin::tools" give "/h/.local/bin/claude" and "/usr/bin/claude", as the empty and the
  // relative entry are skipped.
  std::vector<std::string> out;
  if (home) {
    if (f == Flavor::windows) {
      out.push_back(join_dir(f, join_dir(f, join_dir(f, *home, ".local"), "bin"), "claude.exe"));
      out.push_back(join_dir(f, join_dir(f, join_dir(f, join_dir(f, *home, "AppData"), "Roaming"), "npm"),
                             "claude.cmd"));
    } else {
      out.push_back(join_dir(f, join_dir(f, join_dir(f, *home, ".local"), "bin"), "claude"));
    }
  }
  if (path) {
    for (const auto& entry : split_path_list(f, *path)) {
      // An empty or relative entry would resolve against our own working
      // folder, which has nothing to do with the person's PATH.
      if (!is_absolute_dir(f, entry)) continue;
      // Both names are added per entry, so PATH order comes first: a claude.cmd in an earlier
      // folder wins over a claude.exe in a later one.
      if (f == Flavor::windows) {
        out.push_back(join_dir(f, entry, "claude.exe"));
        out.push_back(join_dir(f, entry, "claude.cmd"));
      } else {
        out.push_back(join_dir(f, entry, "claude"));
      }
    }
  }
  return out;
}

std::vector<std::string> python_roots(Flavor f, const std::optional<std::string>& localappdata,
                                      const std::optional<std::string>& programfiles) {
  // A value that is not set adds no folder, so the list can be empty.
  std::vector<std::string> out;
  if (localappdata) out.push_back(join_dir(f, join_dir(f, *localappdata, "Programs"), "Python"));
  if (programfiles) out.push_back(*programfiles);
  return out;
}

std::string python_program_name(Flavor f) { return f == Flavor::windows ? "python.exe" : "python3"; }
std::string scripts_folder_name(Flavor f) { return f == Flavor::windows ? "Scripts" : "bin"; }

// ---- environment ----

AgentEnv env_from_system() {
  AgentEnv env;
  env.home = platform::get_env("USERPROFILE");
  if (!env.home) env.home = platform::get_env("HOME");
  env.path = platform::get_env("PATH");
  env.localappdata = platform::get_env("LOCALAPPDATA");
  env.programfiles = platform::get_env("ProgramFiles");
  // A failure is kept in the Result and not reported here. It surfaces when start_claude_with
  // needs the folder, so a status lookup still works without one.
  env.app_data = platform::app_data_folder();
  auto python = platform::python_setup();
  env.winget = python.installer;
  env.python_missing_text = python.missing_text;
  return env;
}

// ---- events ----

AgentEvent AgentEvent::preparing(std::string text) {
  // This builder and those below fill just the members that to_json writes for their kind; the
  // others keep their defaults.
  AgentEvent e;
  e.kind = Kind::preparing;
  e.text = std::move(text);
  return e;
}
AgentEvent AgentEvent::said(std::string text) {
  AgentEvent e;
  e.kind = Kind::said;
  e.text = std::move(text);
  return e;
}
AgentEvent AgentEvent::using_tool(std::string id, std::string tool, ordered_json input) {
  AgentEvent e;
  e.kind = Kind::using_tool;
  e.id = std::move(id);
  e.tool = std::move(tool);
  e.input = std::move(input);
  return e;
}
AgentEvent AgentEvent::answered(std::string id, bool ok, std::string summary) {
  AgentEvent e;
  e.kind = Kind::answered;
  e.id = std::move(id);
  e.ok = ok;
  e.summary = std::move(summary);
  return e;
}
AgentEvent AgentEvent::done(bool ok, std::optional<std::string> session, std::string summary,
                            std::optional<std::string> stopped_by) {
  AgentEvent e;
  e.kind = Kind::done;
  e.ok = ok;
  e.session = std::move(session);
  e.summary = std::move(summary);
  e.stopped_by = std::move(stopped_by);
  return e;
}
AgentEvent AgentEvent::failed(std::string detail) {
  AgentEvent e;
  e.kind = Kind::failed;
  e.detail = std::move(detail);
  return e;
}
AgentEvent AgentEvent::session_missing() {
  AgentEvent e;
  e.kind = Kind::session_missing;
  return e;
}

namespace {
// A default-made ordered_json is null, so the key is still written when the value is absent.
ordered_json optional_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }
}  // namespace

ordered_json AgentEvent::to_json() const {
  ordered_json o = ordered_json::object();
  // There is no default case: a kind added to the enum needs its own case here, or the page gets
  // an empty object.
  switch (kind) {
    case Kind::preparing:
      o["kind"] = "preparing";
      o["text"] = text;
      break;
    case Kind::said:
      o["kind"] = "said";
      o["text"] = text;
      break;
    case Kind::using_tool:
      // The page knows this kind as "using", which cannot be the enumerator's name because it is a
      // C++ keyword.
      o["kind"] = "using";
      o["id"] = id;
      o["tool"] = tool;
      o["input"] = input;
      break;
    case Kind::answered:
      o["kind"] = "answered";
      o["id"] = id;
      o["ok"] = ok;
      o["summary"] = summary;
      break;
    case Kind::done:
      o["kind"] = "done";
      o["ok"] = ok;
      o["session"] = optional_text(session);
      o["summary"] = summary;
      o["stopped_by"] = optional_text(stopped_by);
      break;
    case Kind::failed:
      o["kind"] = "failed";
      o["detail"] = detail;
      break;
    case Kind::session_missing:
      o["kind"] = "session_missing";
      break;
  }
  return o;
}

void send_event(host::App& app, const AgentEvent& event) { (void)app.emit_ordered("claude", event.to_json()); }

// ---- text ----

std::vector<std::string> split_lines(std::string_view s) {
  // A final line break adds no empty line, but empty lines in between are kept: "a\r\n\nb\n" gives
  // "a", "" and "b". Empty input gives no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string duration_text(std::chrono::milliseconds d) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // Minutes are used only for whole minutes from two up, so the plural fits: 900 s reads "15
  // minutes", 60 s "60 seconds" and 150 s "150 seconds". Parts of a second are dropped, so 1500 ms
  // reads "1 second".
  if (seconds >= 120 && seconds % 60 == 0) return std::to_string(seconds / 60) + " minutes";
  if (seconds >= 1) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return std::to_string(d.count()) + " ms";
}

std::string line_text(std::string_view bytes, bool cut) {
  if (!cut) return decode_utf8_lossy(bytes);
  // Back to the start of a character the cut went through, so the text does
  // not end in a replacement character that was never in the output.
  std::size_t end = bytes.size();
  // Counts the continuation bytes at the end, at most three, since a UTF-8 character has no more
  // than that.
  std::size_t back = 0;
  while (back < 3 && end > back && (static_cast<unsigned char>(bytes[end - 1 - back]) & 0xC0) == 0x80) ++back;
  if (end > back) {
    unsigned char lead = static_cast<unsigned char>(bytes[end - 1 - back]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Drops the last character only if its lead byte promises more bytes than are there. After
    // "a", the bytes E2 82 give back 1 and len 3, so both go and "a" remains; a complete E2 82 AC
    // gives back 2 and len 3 and stays.
    if (len > back + 1) end -= back + 1;
  }
  return decode_utf8_lossy(bytes.substr(0, end)) + LINE_CUT_MARKER;
}

std::string tail_text(const std::deque<std::string>& tail, std::size_t max_bytes) {
  std::size_t from = tail.size();
  std::size_t size = 0;
  // Walks from the newest line back and counts a joining line break for lines after the first. For
  // "aaaa", "bbb", "cc" and 6 bytes, "cc" takes 2 and "bbb" brings it to 6, so the result is "bbb"
  // and "cc". It stops at the first line that does not fit, so the lines kept are consecutive.
  while (from > 0 && size + tail[from - 1].size() + (size ? 1 : 0) <= max_bytes) {
    size += tail[from - 1].size() + (size ? 1 : 0);
    --from;
  }
  // A single newest line longer than the whole budget is still shown, cut.
  if (from == tail.size() && !tail.empty()) return line_text(std::string_view(tail.back()).substr(0, max_bytes), true);
  std::string out;
  for (std::size_t i = from; i < tail.size(); ++i) {
    if (i > from) out += '\n';
    out += tail[i];
  }
  return out;
}

// ---- turn start ----

std::optional<fs::path> find_claude(const AgentEnv& env) {
  for (const auto& candidate : claude_candidates(env.flavor, env.home, env.path)) {
    std::error_code ec;
    // With the error code, a candidate that is missing or cannot be examined is passed over
    // instead of throwing.
    if (!fs::is_regular_file(candidate, ec)) continue;
    // A home set to the empty text gives a relative candidate; Claude Code
    // starts in the project folder, where that would name nothing.
    fs::path full = fs::absolute(candidate, ec);
    return ec ? fs::path(candidate) : full;
  }
  return std::nullopt;
}

std::string sanitize_folder_name(std::string_view name, std::size_t limit) {
  std::string out;
  for (char c : name) {
    if (out.size() >= limit) break;
    // Dots, separators and non-ASCII bytes are dropped, so the result is a single folder name: "My
    // App/../v2" becomes "MyAppv2". A name with no character to keep comes out empty, which the
    // caller has to handle.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

std::string path_text(const fs::path& p) { return decode_utf8_lossy(p.string()); }

json claude_status_for(const AgentEnv& env) {
  // The same lookup as at the start of a turn, so the status and a turn agree on which program is
  // used.
  auto found = find_claude(env);
  return json{{"claude", found ? json(path_text(*found)) : json(nullptr)}};
}

// Errors found before the slot is claimed are returned to the caller and send no event. Once the
// worker has started, failures reach the page as events instead.
Status start_claude_with(const AgentEnv& env, host::App& app, const Bridge& bridge, Running& running,
                         const std::string& project, const std::string& text, std::optional<std::string> resume) {
  auto claude = find_claude(env);
  if (!claude) return Error{NO_CLAUDE_TEXT};
  if (!env.app_data) return Error{env.app_data.error()};

  std::string name = sanitize_folder_name(project, FOLDER_NAME_LIMIT);
  // An empty name would make the project folder the shared claude folder itself.
  if (name.empty()) name = "scratch";
  fs::path folder = env.app_data.value() / "claude" / name;
  // Private like the rest of the claude folder: its mcp.json holds the token.
  Status made = platform::create_private_folder(folder);
  if (!made) return Error{made.error()};

  // Written before the busy test: the file always names the running app.
  auto mcp = write_mcp_config(folder, bridge.port, bridge.token);
  if (!mcp) return Error{mcp.error()};

  std::uint64_t id = 0;
  // One scope is shared by the slot and the worker's environment, so ending it through the slot
  // reaches the processes the worker starts.
  auto children = std::make_shared<platform::ChildScope>();
  {
    std::lock_guard lock(running.mu);
    // Testing and claiming happen under one lock, so two messages cannot both find the slot free.
    if (running.job) return Error{BUSY_TEXT};
    id = NEXT_JOB_ID.fetch_add(1) + 1;
    // The process id stays empty while the turn is preparing; stop_claude_in uses this to tell the
    // two phases apart.
    running.job = Job{id, std::nullopt, children};
  }

  // The record holds copies of the texts and the environment, but plain pointers to app and
  // running, so both must outlive the worker.
  JobRecord job{env, &app, &running, id, *claude, folder, *mcp, text, std::move(resume)};
  job.env.children = std::move(children);
  // The worker belongs to `running`, which joins it when the application
  // stops. Without a thread the slot would stay claimed for good, so that is
  // fatal.
  try {
    // The lambda is mutable because a captured value is const otherwise, and the move would then
    // become a copy.
    running.workers.start([job = std::move(job)]() mutable { agent_job_thread(std::move(job)); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "Brimvale could not start the Claude worker thread: %s\n", e.what());
    std::abort();
  }
  return ok_status();
}

void stop_claude_in(host::App& app, Running& running) {
  {
    std::lock_guard lock(running.mu);
    if (!running.job) return;
    // Whatever the turn is running, a preparation step or Claude Code, ends
    // now, and the turn can start nothing more.
    if (running.job->children) running.job->children->end();
    if (running.job->pid) {
      // Killed under the lock: the worker reaps Claude Code only after it has
      // emptied the slot, so this id still names our child and not a reused
      // one. The kill itself does not wait for anything.
      (void)platform::kill_process_tree(*running.job->pid);
      // The slot stays claimed and nothing is sent: emptying it and closing the turn are left to
      // the worker. Until then a new message is answered with the busy text.
      return;
    }
    // No process id yet, so the turn ends here. With the slot empty, the worker's own failure is
    // dropped by fail_job and the page does not get a second ending.
    running.job.reset();
  }
  send_event(app, AgentEvent::failed(STOPPED_TEXT));
}

// ---- the worker ----

void fail_job(host::App& app, Running& running, std::uint64_t id, const std::string& detail) {
  {
    std::lock_guard lock(running.mu);
    // The id matters when a new turn has begun meanwhile: if turn 4 is stopped while preparing and
    // turn 5 claims the slot, a late failure of turn 4 finds id 5 and returns without ending turn
    // 5.
    if (!running.job || running.job->id != id) return;
    running.job.reset();
  }
  // Sent after the slot is freed and the lock released, so a page that answers at once with a new
  // message is not told that Claude is busy.
  send_event(app, AgentEvent::failed(detail));
}

void agent_job_thread(JobRecord job) {
  host::App& app = *job.app;
  Running& running = *job.running;
  // An exception that leaves a thread's function ends the whole process, so it is turned into a
  // failed turn here.
  try {
    // The value is the Python folder, or none when Python answers from PATH. It is kept for
    // run_claude, which needs it for the program's environment.
    auto python = ensure_python(job.env, app);
    if (!python) return fail_job(app, running, job.id, python.error());
    Status skill = ensure_design_skill(job.env, job.claude, app);
    if (!skill) return fail_job(app, running, job.id, skill.error());
    auto workflow = write_design_workflow(job.folder);
    if (!workflow) return fail_job(app, running, job.id, workflow.error());
    // Nothing is sent from here on success, so the closing event of a completed run has to come
    // from run_claude.
    Status ran = run_claude(job, *workflow, *python);
    if (!ran) return fail_job(app, running, job.id, ran.error());
  } catch (const std::exception& e) {
    fail_job(app, running, job.id, std::string("Brimvale ran into an internal error during this turn: ") + e.what());
  }
}

// ---- configuration files ----

std::string design_workflow_text() {
  // A std::string, because the pieces below are joined with +, which does not work between two
  // character pointers.
  const std::string skill = SKILL_NAME;
  return "# Designing in Brimvale\n"
         "\n"
         "All design in Brimvale is done with the " + skill + " skill. It is installed (as `" + skill + ":" + skill +
         "` when it comes from its plugin).\n"
         "\n"
         "Before any design work, load it with the Skill tool, unless it is already loaded in this conversation, and "
         "follow its workflow and rules for every design decision. Design work is anything that changes how the app "
         "looks: new apps, screens, flows, sections or wireframes; adding, restyling or rearranging elements; "
         "colors, themes, text styles, spacing, icons and imagery; redesigns and design fixes.\n"
         "\n"
         "1. Start from its design system: run its search script with --design-system for the product, audience and "
         "mood, then a separate --stack flutter query for implementation guidance, since Brimvale exports Flutter. "
         "When the project already has color variables and text styles, keep to them and use the skill to extend "
         "them, rather than starting over.\n"
         "2. Build what it recommends in Brimvale through the brimvale tools: color variables with light and dark "
         "values, text styles, then the screens. Deliver design on the canvas, never HTML or code files.\n"
         "3. Check the result against the skill's rules, then run check_design and fix every issue it reports.\n"
         "\n"
         "Only work with no visual effect skips the skill: renaming, data models, mock data, API providers, "
         "comments, undo and export.\n";
}

Result<fs::path> write_design_workflow(const fs::path& folder) {
  // Written in each turn that gets past the skill step, so the file follows the text above and
  // edits made to it by hand do not last.
  fs::path file = folder / "design-workflow.md";
  Status written = platform::write_private_file(file, design_workflow_text());
  if (!written) return Error{written.error()};
  return file;
}

}  // namespace brimvale::agent
