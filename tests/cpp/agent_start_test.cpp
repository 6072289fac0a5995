/*
 * Checks what has to hold before and while a Claude turn starts, from pure helpers up to a whole
 * run. The helper tests compare plain values for candidate paths, path lists, folder names and
 * event JSON. The lookup and launch tests work on files in a Tree, with FakeApp collecting the
 * events. The launch tests turn on running.job: while it is set a new ask is refused, and it is
 * empty again once a turn has ended. The tests of start_claude_with share a fixture that joins the
 * workers before its members go away.
 */
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "agent_internal.h"

namespace {

using namespace brimvale::agent;
using agent_test::FakeApp;
using agent_test::Tree;
using agent_test::slurp;
using agent_test::spit;
namespace fs = std::filesystem;

using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;

// The two home installs come first, then each PATH folder in order, with .exe tried before .cmd on
// Windows. Posix has one name per folder, so "/usr/local/bin::rel:/usr/bin" adds just two
// candidates: the empty and the relative entry are dropped, since they would depend on the working
// folder.
TEST(ClaudeCandidates, OrderPerPlatform) {
  struct Case {
    const char* name;
    Flavor flavor;
    OptText home, path;
    Strings expected;
  } cases[] = {
      {"windows home and path", Flavor::windows, "C:\\Users\\ann", "C:\\tools;D:\\bin\\",
       {"C:\\Users\\ann\\.local\\bin\\claude.exe", "C:\\Users\\ann\\AppData\\Roaming\\npm\\claude.cmd",
        "C:\\tools\\claude.exe", "C:\\tools\\claude.cmd", "D:\\bin\\claude.exe", "D:\\bin\\claude.cmd"}},
      {"windows without home", Flavor::windows, std::nullopt, "C:\\tools",
       {"C:\\tools\\claude.exe", "C:\\tools\\claude.cmd"}},
      {"windows quoted entry holding a separator", Flavor::windows, std::nullopt, "\"C:\\a;b\";C:\\c",
       {"C:\\a;b\\claude.exe", "C:\\a;b\\claude.cmd", "C:\\c\\claude.exe", "C:\\c\\claude.cmd"}},
      {"windows empty and relative entries skipped", Flavor::windows, std::nullopt, ";.;tools;\\\\srv\\share",
       {"\\\\srv\\share\\claude.exe", "\\\\srv\\share\\claude.cmd"}},
      {"home set but empty still counts", Flavor::windows, "", std::nullopt,
       {".local\\bin\\claude.exe", "AppData\\Roaming\\npm\\claude.cmd"}},
      {"neither", Flavor::windows, std::nullopt, std::nullopt, {}},
      {"posix", Flavor::posix, "/home/ann", "/usr/local/bin::rel:/usr/bin",
       {"/home/ann/.local/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"}},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_candidates(c.flavor, c.home, c.path), c.expected) << c.name;
}

TEST(PathLists, SplitAndJoinByPlatformRules) {
  // Quotes group on Windows, so the separator inside "b;c" does not split. The empty entry between
  // the two separators is kept; skipping it is left to callers such as claude_candidates.
  EXPECT_EQ(split_path_list(Flavor::windows, "a;\"b;c\";;d"), (Strings{"a", "b;c", "", "d"}));
  EXPECT_EQ(split_path_list(Flavor::posix, "/a::/b"), (Strings{"/a", "", "/b"}));
  // An empty list has no entries at all, not one empty entry.
  EXPECT_EQ(split_path_list(Flavor::posix, ""), Strings{});
  // Joining is the reverse of splitting: an entry that holds the separator is wrapped in quotes.
  // An entry that itself holds a quote cannot be written that way, and posix has no quoting, so
  // the next two cases give nullopt instead of a list that would split differently.
  EXPECT_EQ(join_path_list(Flavor::windows, {"C:\\a", "C:\\b;c"}), OptText("C:\\a;\"C:\\b;c\""));
  EXPECT_EQ(join_path_list(Flavor::windows, {"C:\\a", "bad\"quote"}), std::nullopt);
  EXPECT_EQ(join_path_list(Flavor::posix, {"/a", "/b:c"}), std::nullopt);
}

TEST(PythonRoots, LocalInstallsFirstThenProgramFiles) {
  // The local folder gets Programs\Python appended while the Program Files folder is used as it
  // stands. A variable that is unset just drops its own root.
  EXPECT_EQ(python_roots(Flavor::windows, "C:\\Users\\ann\\AppData\\Local", "C:\\Program Files"),
            (Strings{"C:\\Users\\ann\\AppData\\Local\\Programs\\Python", "C:\\Program Files"}));
  EXPECT_EQ(python_roots(Flavor::windows, std::nullopt, "C:\\Program Files"), Strings{"C:\\Program Files"});
  EXPECT_EQ(python_roots(Flavor::windows, "C:\\L", std::nullopt), Strings{"C:\\L\\Programs\\Python"});
  EXPECT_EQ(python_program_name(Flavor::windows), "python.exe");
  EXPECT_EQ(scripts_folder_name(Flavor::windows), "Scripts");
}

// The Python folder comes first, then its scripts folder (Scripts on Windows, bin on posix), then
// the inherited value unchanged. With no inherited PATH there is no trailing separator, which
// would otherwise add an empty entry.
TEST(PythonPathEnv, PythonFoldersGoInFrontOfTheInheritedPath) {
  struct Case {
    const char* name;
    Flavor flavor;
    std::string folder;
    OptText inherited;
    std::string expected;
  } cases[] = {
      {"windows", Flavor::windows, "C:\\Py\\Python313", "C:\\Windows;C:\\tools",
       "C:\\Py\\Python313;C:\\Py\\Python313\\Scripts;C:\\Windows;C:\\tools"},
      {"windows no PATH", Flavor::windows, "C:\\Py", std::nullopt, "C:\\Py;C:\\Py\\Scripts"},
      // A folder the rules cannot join still keeps the inherited value
      // instead of emptying PATH.
      {"unjoinable folder", Flavor::posix, "/opt/Py:3", "/usr/bin:/bin", "/opt/Py:3:/opt/Py:3/bin:/usr/bin:/bin"},
      {"posix", Flavor::posix, "/opt/Python313", "/usr/bin", "/opt/Python313:/opt/Python313/bin:/usr/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_path_env(c.flavor, c.folder, c.inherited), c.expected) << c.name;
}

// The filter works byte by byte: each accented letter here is two bytes outside ASCII, and both
// are dropped. Dots and slashes go too, so "../../etc" becomes "etc" and cannot climb out of its
// parent folder. The result may be empty, which the caller has to handle.
TEST(FolderName, KeepsAsciiLettersDigitsUnderscoreAndHyphen) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"a b/c", 64, "abc"},
      {std::string(70, 'x'), 64, std::string(64, 'x')},
      {"\xC3\xA9t\xC3\xA9-2_x", 64, "t-2_x"},
      {"\xE6\x97\xA5\xE6\x9C\xAC!?", 64, ""},
      {"../../etc", 64, "etc"},
      {"", 64, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_folder_name(c.in, c.limit), c.out) << c.in;
}

TEST(FindClaude, FirstRegularFileWinsAndFoldersNamedLikeItAreSkipped) {
  Tree t;
  auto env = t.env();
  fs::path a = t.root / "a", b = t.root / "b";
  fs::create_directories(a / "claude");  // a folder, not the program
  t.script(b / "claude", "true\n");
  // Four entries, of which only the last can match: a relative one, a folder whose "claude" is
  // itself a folder, an empty one, and the folder with the script.
  env.path = "rel:" + a.string() + "::" + b.string();
  EXPECT_EQ(find_claude(env), b / "claude");

  // The home install comes before PATH.
  t.script(t.home / ".local" / "bin" / "claude", "true\n");
  EXPECT_EQ(find_claude(env), t.home / ".local" / "bin" / "claude");

  // The scripts are still on disk, but without home and PATH there are no candidates to try.
  env.home.reset();
  env.path.reset();
  EXPECT_EQ(find_claude(env), std::nullopt);
}

TEST(FindClaude, AnEmptyHomeStillGivesAFullPath) {
  // An empty home counts as set, so its candidates are relative to our
  // working folder; the answer must still name the file from anywhere.
  Tree t;
  auto env = t.env();
  env.home = "";
  env.path.reset();
  t.script(t.root / ".local" / "bin" / "claude", "true\n");
  // The working folder belongs to the whole process, so it is put back before the assertions; a
  // failing ASSERT_TRUE returns at once and would leave later tests in the wrong folder.
  fs::path before = fs::current_path();
  fs::current_path(t.root);
  auto found = find_claude(env);
  fs::current_path(before);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_absolute()) << *found;
  // Compares the files themselves, not the spelling of their paths, so a symbolic link in the path
  // to the root does not matter.
  EXPECT_TRUE(fs::equivalent(*found, t.root / ".local" / "bin" / "claude"));
}

// The same env serves both calls and only the disk changes between them, so a remembered first
// answer would fail here.
TEST(ClaudeStatus, LooksTheProgramUpAfreshOnEveryCall) {
  Tree t;
  auto env = t.env();
  EXPECT_EQ(claude_status_for(env).dump(), "{\"claude\":null}");
  t.script(t.bin / "claude", "true\n");
  EXPECT_EQ(claude_status_for(env), (nlohmann::json{{"claude", (t.bin / "claude").string()}}));
}

// Compares the dumped text because key order is lost when objects are compared after parsing into
// a sorted json. The input with "z" before "a" shows that the tool's own order survives as well.
TEST(AgentEvents, KeepDeclaredOrderAndWriteNulls) {
  struct Case {
    AgentEvent event;
    std::string json;
  } cases[] = {
      {AgentEvent::said("hi"), R"({"kind":"said","text":"hi"})"},
      {AgentEvent::using_tool("t1", "get_design", nlohmann::ordered_json{{"z", 1}, {"a", 2}}),
       R"({"kind":"using","id":"t1","tool":"get_design","input":{"z":1,"a":2}})"},
      {AgentEvent::using_tool("", "a tool", nullptr), R"({"kind":"using","id":"","tool":"a tool","input":null})"},
      {AgentEvent::answered("t1", false, "No."), R"({"kind":"answered","id":"t1","ok":false,"summary":"No."})"},
      {AgentEvent::done(true, std::nullopt, "", std::nullopt),
       R"({"kind":"done","ok":true,"session":null,"summary":"","stopped_by":null})"},
      {AgentEvent::done(false, "s-1", "x", "y"),
       R"({"kind":"done","ok":false,"session":"s-1","summary":"x","stopped_by":"y"})"},
      {AgentEvent::preparing("p"), R"({"kind":"preparing","text":"p"})"},
      {AgentEvent::failed("Stopped."), R"({"kind":"failed","detail":"Stopped."})"},
      {AgentEvent::session_missing(), R"({"kind":"session_missing"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_json().dump(), c.json);
}

TEST(DesignWorkflow, ElevenLinesEndingInOneBreakAndReplacedOnRewrite) {
  Tree t;
  // Old content is planted so that appending instead of replacing would break the comparison
  // below.
  spit(t.data / "design-workflow.md", std::string(5000, 'o'));
  auto written = write_design_workflow(t.data);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, t.data / "design-workflow.md");
  std::string text = slurp(*written);
  EXPECT_EQ(text, design_workflow_text());
  auto lines = agent_test::lines_of(text);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "# Designing in Brimvale");
  EXPECT_EQ(lines[2],
            "All design in Brimvale is done with the ui-ux-pro-max skill. It is installed (as "
            "`ui-ux-pro-max:ui-ux-pro-max` when it comes from its plugin).");
  EXPECT_EQ(lines[8], "3. Check the result against the skill's rules, then run check_design and fix every issue it "
                      "reports.");
  EXPECT_EQ(lines[10], "Only work with no visual effect skips the skill: renaming, data models, mock data, API "
                       "providers, comments, undo and export.");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');

  // The writer does not create the folder; the error names the file and carries the system's text.
  auto missing = write_design_workflow(t.root / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("design-workflow.md: No such file or directory")) << missing.error();
}

// Each test gets a fresh fixture, so running.job starts empty. NEXT_JOB_ID is global and carries
// over, which is why tests compare it with an earlier reading and not with a fixed number.
class StartClaude : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a worker started by a turn cannot outlive the app
  // and running it was given.
  void TearDown() override { running.workers.join(); }
  Tree t;
  FakeApp app;
  brimvale::Bridge bridge{51234, std::string(32, 'a')};
  brimvale::Running running;
};

TEST_F(StartClaude, WithoutClaudeItRefusesWithTheExactSentence) {
  auto st = start_claude_with(t.env(), app, bridge, running, "p1", "hello", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(),
            "Claude Code is not on this computer. Brimvale uses your own Claude Code — install it and sign in, then "
            "try again.");
  // The refusal comes before any state changes: no job is recorded and no claude folder is made.
  EXPECT_FALSE(running.job);
  EXPECT_FALSE(fs::exists(t.data / "claude"));
}

TEST_F(StartClaude, SecondAskIsRefusedButRewritesTheProjectsMcpConfig) {
  t.script(t.bin / "claude", "true\n");
  auto env = t.env();
  {
    // The lock ends with this block, leaving the mutex free for the call below.
    std::lock_guard lock(running.mu);
    running.job = brimvale::Job{999, std::nullopt};  // a turn in progress
  }
  fs::path mcp = t.data / "claude" / "proj-1" / "mcp.json";
  // This text is not JSON, so the parse further down succeeds only if the refused ask has
  // rewritten the file.
  spit(mcp, "stale");
  std::uint64_t ids_before = brimvale::NEXT_JOB_ID.load();
  auto st = start_claude_with(env, app, bridge, running, "proj-1", "hello", std::nullopt);
  EXPECT_EQ(brimvale::NEXT_JOB_ID.load(), ids_before) << "a refused ask takes no id";
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Claude is still working on the last message.");
  auto config = nlohmann::json::parse(slurp(mcp));
  EXPECT_EQ(config["mcpServers"]["brimvale"]["args"], (nlohmann::json{"mcp", "--port", "51234"}));
  EXPECT_EQ(config["mcpServers"]["brimvale"]["env"], (nlohmann::json{{"BRIMVALE_BRIDGE_TOKEN", std::string(32, 'a')}}));
  EXPECT_EQ(running.job->id, 999u);
  // A refusal is reported through the return value alone; no event goes to the page.
  EXPECT_TRUE(app.claude_events().empty());
}

TEST_F(StartClaude, ProjectFolderNameFallsBackToScratch) {
  t.script(t.bin / "claude", "true\n");
  {
    std::lock_guard lock(running.mu);
    // The planted job gets both asks refused, so no turn runs, yet mcp.json is still written and
    // shows which folder name was chosen.
    running.job = brimvale::Job{7, std::nullopt};
  }
  (void)start_claude_with(t.env(), app, bridge, running, "\xC3\xA9/!", "hi", std::nullopt);
  EXPECT_TRUE(fs::exists(t.data / "claude" / "scratch" / "mcp.json"));
  (void)start_claude_with(t.env(), app, bridge, running, std::string(70, 'q') + " z", "hi", std::nullopt);
  // The space is removed first, leaving 70 q's and a z, and the cut to 64 then leaves only q's.
  EXPECT_TRUE(fs::exists(t.data / "claude" / std::string(64, 'q') / "mcp.json"));
}

TEST_F(StartClaude, FolderThatCannotBeMadeGivesTheSystemText) {
  t.script(t.bin / "claude", "true\n");
  spit(t.data / "claude", "a file where the folder should be");
  auto st = start_claude_with(t.env(), app, bridge, running, "p", "hi", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("Not a directory"), std::string::npos) << st.error();
  // A failed start must leave no job behind, or the next ask would be refused as still working.
  EXPECT_FALSE(running.job);
}

TEST_F(StartClaude, AcceptedTurnTakesTheNextJobId) {
  t.script(t.bin / "claude", "true\n");  // exits without output: the turn fails
  t.python_on_path();
  t.skill_present();
  std::uint64_t before = brimvale::NEXT_JOB_ID.load();
  ASSERT_TRUE(start_claude_with(t.env(), app, bridge, running, "p", "hi", std::nullopt));
  // The turn ends on a worker thread, so the events and the job are read only after its closing
  // event.
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(brimvale::NEXT_JOB_ID.load(), before + 1);
  auto events = app.claude_events();
  EXPECT_EQ(events.back().dump(), R"({"kind":"failed","detail":"Claude Code ended without an answer."})");
  std::lock_guard lock(running.mu);
  EXPECT_FALSE(running.job);
}

TEST(FailJob, OnlyEndsTheTurnItBelongsTo) {
  FakeApp app;
  brimvale::Running running;
  running.job = brimvale::Job{5, 4321u};
  // Id 4 does not match job 5, so a late worker can neither clear the newer turn nor send an event
  // about it.
  fail_job(app, running, 4, "old worker");
  EXPECT_EQ(running.job->id, 5u);
  EXPECT_EQ(running.job->pid, std::optional<std::uint32_t>(4321u));
  EXPECT_TRUE(app.claude_events().empty());

  fail_job(app, running, 5, "The skill broke.");
  EXPECT_FALSE(running.job);
  ASSERT_EQ(app.claude_events().size(), 1u);
  EXPECT_EQ(app.claude_events()[0].dump(), R"({"kind":"failed","detail":"The skill broke."})");
}

// Restores one environment variable when the test ends.
class SavedVar {
 public:
  // Copies the value, because the pointer from getenv may stop being valid once the variable is
  // changed.
  explicit SavedVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVar() {
    // A variable that was unset is removed again, not set to empty, since env_from_system tells
    // the two apart.
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> value_;
};

TEST(EnvFromSystem, HomeIsUserProfileElseHomeAndEmptyCountsAsSet) {
  SavedVar profile("USERPROFILE"), home("HOME");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(env_from_system().home, OptText("/home/ann"));
  ::setenv("USERPROFILE", "", 1);
  // USERPROFILE wins even when empty; HOME is read only when USERPROFILE is not set at all.
  EXPECT_EQ(env_from_system().home, OptText(""));
  ::setenv("USERPROFILE", "/profiles/ann", 1);
  EXPECT_EQ(env_from_system().home, OptText("/profiles/ann"));
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  EXPECT_EQ(env_from_system().home, std::nullopt);
}

}  // namespace
