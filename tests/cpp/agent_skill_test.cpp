/*
 * Runs ensure_design_skill against a shell script that takes the place of the claude program, then
 * checks the returned status, the commands the script was given and the progress events the app
 * received. In many tests the plugin list is a JSON file in the test's own tree, and the scripted
 * install or enable step overwrites it, so a second listing reports the new state. The list, if a
 * test uses one, and the script must be written before the run starts. PluginList is the
 * exception: it hands JSON straight to plugin_state_from_list and starts no process.
 */
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "agent_internal.h"

namespace {

using namespace brimvale::agent;
using namespace agent_test;
using nlohmann::json;

const std::string OK = "exit 0";

// A stand-in Claude Code answering the plugin commands; every call is noted.
struct SkillClaude {
  // Each value is shell text spliced into one case branch, so it may hold several commands joined
  // by semicolons, and its last command sets the script's exit status.
  std::string list = OK, market = OK, install = OK, enable = OK;

  fs::path write(const Tree& t) const {
    // The arguments are logged before the branch runs, so a failing call is recorded too. "$*"
    // joins them with spaces, giving one line per call. Only enable takes a wildcard, because the
    // id differs between tests; a command outside the four patterns exits with 99. Paths are
    // inserted unquoted, so the tree's path must hold no spaces or shell characters.
    return t.script(t.bin / "claude",
                    "printf '%s\\n' \"$*\" >> " + (t.log / "calls").string() +
                        "\ncase \"$*\" in\n"
                        "  'plugin list --json') " + list + ";;\n"
                        "  'plugin marketplace add nextlevelbuilder/ui-ux-pro-max-skill') " + market + ";;\n"
                        "  'plugin install ui-ux-pro-max@ui-ux-pro-max-skill') " + install + ";;\n"
                        "  'plugin enable '*) " + enable + ";;\n"
                        "  *) exit 99;;\n"
                        "esac\n");
  }
};

// The file is read when the script runs, not when the script is written, which lets a later cp
// change what the next listing prints.
std::string show(const Tree& t, const std::string& name) { return "/bin/cat " + (t.root / name).string(); }

std::string failure_frame(const std::string& detail) {
  return "Brimvale designs with the ui-ux-pro-max skill, and couldn't install it.\n\n" + detail +
         "\n\nTo install it yourself, run these in a terminal and send your message again:\n"
         "claude plugin marketplace add nextlevelbuilder/ui-ux-pro-max-skill\n"
         "claude plugin install ui-ux-pro-max@ui-ux-pro-max-skill";
}

// Compared as text with the event's dump, so key order and spacing matter: kind comes before text,
// and the ellipsis stays as plain UTF-8.
const std::string INSTALLING = R"({"kind":"preparing","text":"Installing the ui-ux-pro-max design skill…"})";
const std::string TURNING_ON = R"({"kind":"preparing","text":"Turning on the ui-ux-pro-max design skill…"})";

class AgentSkill : public ::testing::Test {
 protected:
  brimvale::Status run() { return ensure_design_skill(t.env(), t.bin / "claude", app); }
  std::vector<std::string> calls() { return lines_of(slurp(t.log / "calls")); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : app.claude_events()) out.push_back(e.dump());
    return out;
  }
  void list_file(const std::string& name, const std::string& text) { spit(t.root / name, text); }
  // GoogleTest builds a new fixture for each test, so calls and events never carry over from one
  // test to the next.
  Tree t;
  FakeApp app;
};

TEST(PluginList, WalkFindsTheSkillsState) {
  using K = PluginState::Kind;
  // The id is expected only for the off state, where it names the plugin to enable. One entry that
  // is on outweighs an earlier one that is off: @a disabled followed by @b enabled gives on with
  // an empty id.
  struct Case {
    const char* name;
    std::string list;
    K kind;
    std::string id;
  } cases[] = {
      {"off then on without enabled", R"([{"id":"ui-ux-pro-max@ui-ux-pro-max-skill","enabled":false},
        {"id":"ui-ux-pro-max@other"}])", K::on, ""},
      {"off then on", R"([{"id":"ui-ux-pro-max@a","enabled":false},{"id":"ui-ux-pro-max@b","enabled":true}])", K::on, ""},
      {"enabled not a boolean counts as on", R"([{"id":"ui-ux-pro-max@a","enabled":"no"}])", K::on, ""},
      {"last turned-off id is kept", R"([{"id":"ui-ux-pro-max@a","enabled":false},
        {"id":"other@x","enabled":true},{"id":"ui-ux-pro-max@b","enabled":false}])", K::off, "ui-ux-pro-max@b"},
      {"prefix needs the at sign", R"([{"id":"ui-ux-pro-max-lite@x","enabled":true}])", K::missing, ""},
      {"odd elements ignored", R"([1,"ui-ux-pro-max@x",{"id":5},{"name":"ui-ux-pro-max@x"}])", K::missing, ""},
      {"not an array", R"({"plugins":[{"id":"ui-ux-pro-max@x"}]})", K::missing, ""},
      {"empty", "[]", K::missing, ""},
  };
  for (const auto& c : cases) {
    auto state = plugin_state_from_list(json::parse(c.list));
    EXPECT_EQ(state.kind, c.kind) << c.name;
    EXPECT_EQ(state.id, c.id) << c.name;
  }
}

TEST_F(AgentSkill, PresentAsAFileRunsNothing) {
  t.skill_present();
  // The script is written even though no call is expected, so an unwanted call would appear in the
  // log.
  SkillClaude{}.write(t);
  ASSERT_TRUE(run());
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(AgentSkill, AFolderNamedSkillMdDoesNotCount) {
  // This makes SKILL.md itself a directory, so a check for mere existence would pass wrongly and
  // skip the listing. The second list entry has no enabled field and counts as on, hence one call
  // and no event.
  fs::create_directories(t.home / ".claude" / "skills" / "ui-ux-pro-max" / "SKILL.md");
  list_file("list.json", R"([{"id":"ui-ux-pro-max@ui-ux-pro-max-skill","enabled":false},{"id":"ui-ux-pro-max@x"}])");
  SkillClaude c;
  c.list = show(t, "list.json");
  c.write(t);
  ASSERT_TRUE(run());
  EXPECT_EQ(calls(), (std::vector<std::string>{"plugin list --json"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(AgentSkill, TurnedOffIsTurnedOnUnderItsListedId) {
  // The marketplace part differs from the one used for installing, so enabling a fixed id instead
  // of the listed one would fail the test.
  list_file("list.json", R"([{"id":"ui-ux-pro-max@custom-market","enabled":false}])");
  list_file("on.json", R"([{"id":"ui-ux-pro-max@custom-market","enabled":true}])");
  SkillClaude c;
  c.list = show(t, "list.json");
  c.enable = "/bin/cp " + (t.root / "on.json").string() + " " + (t.root / "list.json").string();
  c.write(t);
  ASSERT_TRUE(run());
  EXPECT_EQ(calls(), (std::vector<std::string>{"plugin list --json", "plugin enable ui-ux-pro-max@custom-market",
                                               "plugin list --json"}));
  EXPECT_EQ(events(), std::vector<std::string>{TURNING_ON});
}

TEST_F(AgentSkill, EnableFailureIsTheCommandsOwnText) {
  list_file("list.json", R"([{"id":"ui-ux-pro-max@m","enabled":false}])");
  SkillClaude c;
  c.list = show(t, "list.json");
  c.enable = "echo '  not allowed  ' >&2; exit 1";
  c.write(t);
  auto st = run();
  ASSERT_FALSE(st);
  // The command's stderr is trimmed, and the message comes back without the manual installation
  // advice that failure_frame adds.
  EXPECT_EQ(st.error(), "`claude plugin enable ui-ux-pro-max@m` failed: not allowed");
}

TEST_F(AgentSkill, MissingIsInstalledFromTheMarketplace) {
  list_file("list.json", "[]");
  list_file("on.json", R"([{"id":"ui-ux-pro-max@ui-ux-pro-max-skill","enabled":true}])");
  SkillClaude c;
  c.list = show(t, "list.json");
  // An already-known marketplace fails; only the installation decides.
  c.market = "echo 'already added' >&2; exit 1";
  c.install = "/bin/cp " + (t.root / "on.json").string() + " " + (t.root / "list.json").string();
  c.write(t);
  ASSERT_TRUE(run());
  EXPECT_EQ(calls(), (std::vector<std::string>{"plugin list --json",
                                               "plugin marketplace add nextlevelbuilder/ui-ux-pro-max-skill",
                                               "plugin install ui-ux-pro-max@ui-ux-pro-max-skill",
                                               "plugin list --json"}));
  EXPECT_EQ(events(), std::vector<std::string>{INSTALLING});
}

TEST_F(AgentSkill, InstallationFailuresExplainThemselves) {
  // The detail is chosen in steps. If both commands fail, the marketplace error is reported; if
  // only the install fails, its own output is used, and with no output at all the exit code stands
  // in, as with "exit 2".
  struct Case {
    const char* name;
    std::string market, install, detail;
  } cases[] = {
      {"both fail: the marketplace explains", "echo 'no network' >&2; exit 1", "echo 'no such plugin' >&2; exit 1",
       "`claude plugin marketplace add nextlevelbuilder/ui-ux-pro-max-skill` failed: no network"},
      {"install fails with stdout only", OK, "echo 'nope'; exit 1",
       "`claude plugin install ui-ux-pro-max@ui-ux-pro-max-skill` failed: nope"},
      {"install fails silently", OK, "exit 2",
       "`claude plugin install ui-ux-pro-max@ui-ux-pro-max-skill` failed: it exited with exit code: 2"},
  };
  for (const auto& k : cases) {
    // Each case gets its own tree and app, because the fixture's members are shared by the whole
    // test body.
    Tree tree;
    FakeApp events_app;
    spit(tree.root / "list.json", "[]");
    SkillClaude c;
    c.list = show(tree, "list.json");
    c.market = k.market;
    c.install = k.install;
    c.write(tree);
    auto st = ensure_design_skill(tree.env(), tree.bin / "claude", events_app);
    ASSERT_FALSE(st) << k.name;
    EXPECT_EQ(st.error(), failure_frame(k.detail)) << k.name;
  }
}

TEST_F(AgentSkill, InstalledButStillOffAfterwards) {
  list_file("list.json", "[]");
  list_file("off.json", R"([{"id":"ui-ux-pro-max@ui-ux-pro-max-skill","enabled":false}])");
  SkillClaude c;
  c.list = show(t, "list.json");
  // The install exits with 0 but leaves the plugin disabled, so success has to rest on the second
  // listing and not on the exit status.
  c.install = "/bin/cp " + (t.root / "off.json").string() + " " + (t.root / "list.json").string();
  c.write(t);
  auto st = run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), failure_frame("Claude Code doesn't list it as enabled afterwards."));
}

TEST_F(AgentSkill, UnreadableListTriesNoInstallation) {
  SkillClaude c;
  // The command succeeds here and only its output fails to parse. An unknown state must not be
  // taken for a missing plugin, so no install follows.
  c.list = "echo 'Plugins: none'";
  c.write(t);
  auto st = run();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Couldn't read Claude Code's plugin list: ")) << st.error();
  // Only the presence of a reason after the prefix is checked, which leaves the parser's wording
  // free to change.
  EXPECT_GT(st.error().size(), std::string("Couldn't read Claude Code's plugin list: ").size());
  EXPECT_EQ(calls(), (std::vector<std::string>{"plugin list --json"}));
  EXPECT_TRUE(events().empty());
}

TEST_F(AgentSkill, ListCommandFailuresAreReturnedAsTheyAre) {
  SkillClaude c;
  c.list = "echo 'not signed in' >&2; exit 1";
  c.write(t);
  auto st = run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "`claude plugin list --json` failed: not signed in");

  // Mode 0644 clears every execute bit, so starting the program fails before it can produce output
  // or an exit code. That path has its own wording, "could not be started", followed by the
  // system's error text.
  spit(t.bin / "claude", "not a program");
  ::chmod((t.bin / "claude").c_str(), 0644);
  auto cannot = run();
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error(), "`claude plugin list --json` could not be started: Permission denied");
}

}  // namespace
