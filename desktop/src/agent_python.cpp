// Python 3 for the design skill's scripts: found on PATH or in the usual
// install folders, installed with winget when missing where winget is the
// way (Windows); elsewhere the person is told how to install it.
#include <algorithm>

#include "agent_internal.h"

namespace brimvale::agent {

namespace fs = std::filesystem;

namespace {

// Finds a Python 3 that really runs and, where winget is available, installs one when none is
// found. ensure_python drives the work: find_python searches, winget runs if that search comes
// back empty, and find_python then searches again to decide the outcome. Candidates are judged by
// running them through probe_python, and spec_for gives those runs and the winget run the same
// environment, search path and process scope. A Python found in a folder is not on PATH, so that
// folder has to go through python_path_env before a child process can use it by name.
platform::SpawnSpec spec_for(const AgentEnv& env, std::string program, std::vector<std::string> args) {
  platform::SpawnSpec launch;
  launch.program = std::move(program);
  launch.args = std::move(args);
  launch.env = env.child_env;
  launch.search_path = env.path.value_or("");
  launch.scope = env.children;
  return launch;
}

bool starts_with_python3(const std::string& raw) {
  // Trimming first keeps leading blank space from hiding the version text.
  std::string text = decode_utf8_lossy(raw);
  return trim_ws(text).starts_with("Python 3");
}

}  // namespace

// A program counts only if it starts, ends in time, exits with success and names Python 3. Both
// streams are checked because some Pythons print their version to stderr. One that prints "Python
// 2.7.18" is turned down.
bool probe_python(const AgentEnv& env, const std::string& program, const std::vector<std::string>& args) {
  auto ran = platform::run_capture(spec_for(env, program, args), std::nullopt, env.timeouts.probe);
  if (!ran || ran->timed_out || !ran->status.success()) return false;
  return starts_with_python3(ran->out) || starts_with_python3(ran->err);
}

// Gives a sort key, not a real version: "Python313" gives 313, while "Python313-32" gives 0
// because of the dash. Names without a plain number also give 0 and so sort last.
std::uint32_t python_folder_version(const fs::path& folder) {
  std::string name = folder.filename().string();
  if (name.empty() || decode_utf8_lossy(name) != name) return 0;
  std::string_view rest = name;
  if (rest.starts_with("Python")) rest.remove_prefix(6);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap: it is at most 4294967295 before
    // the next multiplication. A folder number of 4294967296 gives 0.
    if (value > 0xffffffffull) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

PythonSearch find_python(const AgentEnv& env) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> probes = {
      {"python", {"--version"}}, {"python3", {"--version"}}, {"py", {"-3", "--version"}}};
  // PATH is tried before any folder, and the first hit ends the search with no folder set. The
  // "-3" asks the py launcher for a Python 3.
  for (const auto& [program, args] : probes) {
    if (probe_python(env, program, args)) return {PythonSearch::Where::on_path, {}};
  }

  std::vector<fs::path> candidates;
  for (const auto& root : python_roots(env.flavor, env.localappdata, env.programfiles)) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that is missing or cannot be read is passed over, so the other roots still get their
    // turn.
    if (ec) continue;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (decode_utf8_lossy(name) != name || !name.starts_with("Python3")) continue;
      entries.push_back(it->path());
    }
    // Newest first, by number and not by text: 313 comes before 39, though as text "Python39"
    // would rank higher. Sorting is per root, so an earlier root's folders stay ahead of a later
    // root's.
    std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
      return python_folder_version(a) > python_folder_version(b);
    });
    for (const auto& e : entries) candidates.push_back(e / python_program_name(env.flavor));
  }

  for (const auto& candidate : candidates) {
    std::error_code ec;
    // A folder left behind without its program is skipped here without starting a process. The
    // error code overload keeps a file system error from throwing.
    if (!fs::is_regular_file(candidate, ec)) continue;
    if (probe_python(env, candidate.string(), {"--version"}))
      return {PythonSearch::Where::in_folder, candidate.parent_path()};
  }
  return {};
}

// The Python folders come first so that they win over any other Python in the inherited PATH.
std::string python_path_env(Flavor f, const std::string& folder, const std::optional<std::string>& inherited) {
  std::vector<std::string> entries = {folder, join_dir(f, folder, scripts_folder_name(f))};
  if (inherited) {
    for (auto& e : split_path_list(f, *inherited)) entries.push_back(std::move(e));
  }
  if (auto joined = join_path_list(f, entries)) return *joined;
  // An entry the rules cannot write must not cost the person their PATH:
  // the Python folders go in front of the inherited value as it was.
  std::string sep(1, path_list_separator(f));
  std::string out = folder + sep + join_dir(f, folder, scripts_folder_name(f));
  // An empty inherited value adds no separator, since an empty PATH entry can mean the current
  // folder on some systems.
  if (inherited && !inherited->empty()) out += sep + *inherited;
  return out;
}

// Standard output comes before standard error, and a blank stream adds nothing. With three lines
// of output, two of errors and a limit of four, only the first output line is dropped.
std::string output_tail(std::string_view out, std::string_view err, std::size_t max_lines) {
  std::string joined;
  for (std::string_view raw : {out, err}) {
    std::string text = decode_utf8_lossy(raw);
    std::string_view t = trim_ws(text);
    if (t.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += t;
  }
  std::vector<std::string> lines = split_lines(joined);
  std::size_t from = lines.size() > max_lines ? lines.size() - max_lines : 0;
  std::string tail;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

std::string python_failure_text(const AgentEnv& env, const std::string& detail) {
  return "The design skill needs Python 3, and Brimvale couldn't install it.\n\n" + detail + "\n\nInstall Python 3 from " +
         env.python_download_url + " and send your message again.";
}

// Success without a folder means the PATH already serves; success with one means the caller must
// add it.
Result<std::optional<fs::path>> ensure_python(const AgentEnv& env, host::App& app) {
  auto found_as = [](const PythonSearch& s) -> std::optional<fs::path> {
    if (s.where == PythonSearch::Where::in_folder) return s.folder;
    return std::nullopt;
  };
  PythonSearch first = find_python(env);
  if (first.where != PythonSearch::Where::not_found) return found_as(first);
  // Here the system's package manager owns Python: say how, install nothing.
  if (!env.winget) return Error{env.python_missing_text};

  // Sent before the install, because the call below blocks until winget ends or times out.
  send_event(app, AgentEvent::preparing(INSTALLING_PYTHON_TEXT));
  auto ran = platform::run_capture(spec_for(
      env, *env.winget,
      {"install", "--id", "Python.Python.3.13", "--exact", "--source", "winget", "--scope", "user", "--silent",
       "--accept-package-agreements", "--accept-source-agreements", "--disable-interactivity"}),
      std::nullopt, env.timeouts.python_install);

  std::optional<std::string> detail;
  bool winget_succeeded = false;
  if (!ran) {
    detail = "`winget` could not be started: " + ran.error();
  } else if (ran->timed_out) {
    detail = "`winget install` did not finish within " + duration_text(env.timeouts.python_install) +
             " and was stopped.";
  } else if (!ran->status.success()) {
    detail = "`winget install` failed (" + platform::format_exit_status(ran->status.code) + "):\n" +
             output_tail(ran->out, ran->err, WINGET_TAIL_LINES);
  } else {
    winget_succeeded = true;
  }

  // Searched again whatever winget said: it may have installed and still
  // failed, or another install may have appeared meanwhile.
  PythonSearch second = find_python(env);
  // The same env is used again, so a PATH changed by the installer is not seen; a fresh install is
  // found through the folder roots.
  if (second.where != PythonSearch::Where::not_found) return found_as(second);
  if (winget_succeeded)
    return Error{python_failure_text(
        env, "It was installed, but Brimvale can't find it. Restarting Brimvale usually fixes this.")};
  // Reached only when winget failed, and each failing branch above has filled detail, so it holds
  // a value here.
  return Error{python_failure_text(env, *detail)};
}

}  // namespace brimvale::agent
