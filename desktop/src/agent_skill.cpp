// The design skill: present as a file in the person's Claude Code folder, or
// installed and turned on through Claude Code's own plugin commands.
#include "agent_internal.h"

namespace brimvale::agent {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Makes sure the design skill is usable before a turn relies on it. A skill file on disk settles
// the matter at once; otherwise ensure_design_skill reads the plugin list, turns the plugin on or
// installs it, and reads the list again, so the list and not an exit code has the last word. The
// plugin commands all go through run_claude_command, which turns a failure into text naming the
// command.
std::string joined_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

// With no home folder, or when the file cannot be checked, the answer is false and the plugin
// route is taken.
bool skill_file_present(const AgentEnv& env) {
  if (!env.home) return false;
  fs::path file = fs::path(*env.home) / ".claude" / "skills" / SKILL_NAME / "SKILL.md";
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

}  // namespace

// Returns standard output only when the command exits with success.
Result<std::string> run_claude_command(const AgentEnv& env, const fs::path& claude,
                                       const std::vector<std::string>& args) {
  platform::SpawnSpec launch;
  launch.program = claude.string();
  launch.args = args;
  launch.env = env.child_env;
  launch.scope = env.children;
  // Listing is quick; installing fetches from the network.
  bool lists = !args.empty() && args.size() >= 2 && args[0] == "plugin" && args[1] == "list";
  // "plugin list --json" gets the listing limit; "plugin install" and the other changes get
  // plugin_change.
  auto limit = lists ? env.timeouts.plugin_list : env.timeouts.plugin_change;
  auto ran = platform::run_capture(launch, std::nullopt, limit);
  if (!ran) return Error{"`claude " + joined_args(args) + "` could not be started: " + ran.error()};
  if (ran->timed_out)
    return Error{"`claude " + joined_args(args) + "` failed: it did not finish within " + duration_text(limit) +
                 " and was stopped"};
  std::string out = decode_utf8_lossy(ran->out);
  if (!ran->status.success()) {
    // The reason is taken from standard error, then from standard output, and from the exit status
    // only if both are blank, so the message is never left without one.
    std::string err = decode_utf8_lossy(ran->err);
    std::string detail(trim_ws(err));
    if (detail.empty()) detail = std::string(trim_ws(out));
    if (detail.empty()) detail = "it exited with " + platform::format_exit_status(ran->status.code);
    return Error{"`claude " + joined_args(args) + "` failed: " + detail};
  }
  return out;
}

// An enabled entry wins wherever it stands: if one marketplace's copy is off and a later one is
// on, the result is on. A list that is not an array, or has no match, gives the default state,
// which leads to an installation.
PluginState plugin_state_from_list(const json& list) {
  if (!list.is_array()) return {};
  // The "@" closes the name, so a plugin whose longer name merely begins the same way does not
  // match.
  const std::string prefix = std::string(SKILL_NAME) + "@";
  std::optional<std::string> off_id;
  for (const auto& plugin : list) {
    if (!plugin.is_object()) continue;
    auto id = plugin.find("id");
    if (id == plugin.end() || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    if (!text.starts_with(prefix)) continue;
    auto enabled = plugin.find("enabled");
    // Only an explicit false counts as off; an entry with no "enabled" value, or one that is not a
    // boolean, is taken as on.
    if (enabled != plugin.end() && enabled->is_boolean() && !enabled->get<bool>()) {
      off_id = text;
      continue;
    }
    return {PluginState::Kind::on, {}};
  }
  if (off_id) return {PluginState::Kind::off, *off_id};
  return {};
}

Result<PluginState> read_plugin_list(const AgentEnv& env, const fs::path& claude) {
  auto out = run_claude_command(env, claude, {"plugin", "list", "--json"});
  if (!out) return Error{out.error()};
  // Only text that is not JSON becomes an error here. Valid JSON of another shape passes through
  // and reads as not installed.
  try {
    return plugin_state_from_list(json::parse(*out));
  } catch (const json::parse_error& e) {
    return Error{std::string("Couldn't read Claude Code's plugin list: ") + e.what()};
  }
}

std::string skill_failure_text(const std::string& detail) {
  return "Brimvale designs with the " + std::string(SKILL_NAME) + " skill, and couldn't install it.\n\n" + detail +
         "\n\nTo install it yourself, run these in a terminal and send your message again:\nclaude plugin "
         "marketplace add " +
         SKILL_MARKETPLACE + "\nclaude plugin install " + SKILL_PLUGIN_ID;
}

Status ensure_design_skill(const AgentEnv& env, const fs::path& claude, host::App& app) {
  if (skill_file_present(env)) return ok_status();

  auto state = read_plugin_list(env, claude);
  if (!state) return Error{state.error()};
  if (state->kind == PluginState::Kind::on) return ok_status();

  if (state->kind == PluginState::Kind::off) {
    send_event(app, AgentEvent::preparing("Turning on the " + std::string(SKILL_NAME) + " design skill…"));
    // The id from the list is passed back whole, so the copy that was found off is the one turned
    // on.
    auto enabled = run_claude_command(env, claude, {"plugin", "enable", state->id});
    if (!enabled) return Error{enabled.error()};
  } else {
    send_event(app, AgentEvent::preparing("Installing the " + std::string(SKILL_NAME) + " design skill…"));
    // The marketplace may already be known; only the installation decides.
    auto market = run_claude_command(env, claude, {"plugin", "marketplace", "add", SKILL_MARKETPLACE});
    auto installed = run_claude_command(env, claude, {"plugin", "install", SKILL_PLUGIN_ID});
    // If both steps failed, the marketplace error is shown, as the failed installation may only
    // follow from it.
    if (!installed) return Error{skill_failure_text(market ? installed.error() : market.error())};
  }

  auto after = read_plugin_list(env, claude);
  if (!after) return Error{after.error()};
  if (after->kind == PluginState::Kind::on) return ok_status();
  return Error{skill_failure_text("Claude Code doesn't list it as enabled afterwards.")};
}

}  // namespace brimvale::agent
