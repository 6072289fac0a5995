#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "agent_fixture.h"
#include "agent.h"
#include "agent_internal.h"
#include "leftovers.h"

namespace {

using namespace brimvale::agent;
using namespace agent_test;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Events are compared as serialized text, so the order of the keys is checked along with the
// values.
Strings dumps(const std::vector<AgentEvent>& events) {
  Strings out;
  for (const auto& e : events) out.push_back(e.to_json().dump());
  return out;
}

// Feeds lines through the parser the way the runner does and returns every
// event, the held closing event last.
Strings replay(const Strings& lines) {
  // A result line is not returned as an event; the parser puts it in here, and a later result line
  // replaces it. That is why it is added only after the last line.
  std::optional<AgentEvent> closing;
  Strings out;
  for (const auto& line : lines) {
    for (const auto& d : dumps(events_from_line(line, closing))) out.push_back(d);
  }
  if (closing) out.push_back(closing->to_json().dump());
  return out;
}

// Eight lines that give six events. The init line, the text block of white space, the line that is
// not JSON and the unknown type `mystery` give nothing, while the second line gives two events,
// one for its text and one for its tool call.
const Strings TRANSCRIPT = {
    R"({"type":"system","subtype":"init","session_id":"s-1","tools":["Bash"]})",
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"Let me look.\n"},{"type":"text","text":" \n\t"},{"type":"tool_use","id":"tu1","name":"mcp__brimvale__get_design","input":{"page":"p1"}}]}})",
    "Warning: this line is not JSON",
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","content":[{"type":"image"},{"type":"text","text":"{\"ok\":false,\"summary\":\"There is no page p1 — call get_design without a page.\",\"pages\":[]}"}]}]}})",
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu2","name":"Bash"}]}})",
    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu2","content":"command failed\r\nsecond line","is_error":true}]}})",
    R"({"type":"mystery","message":{"content":[{"type":"text","text":"never shown"}]}})",
    R"({"type":"result","subtype":"success","is_error":false,"result":"All done.","session_id":"s-1"})",
};

// The first `answered` is not ok because the tool's own JSON reply says `"ok":false`, although the
// line has no `is_error`; its summary comes from that reply too. The second reply is plain text,
// so `is_error` decides and the summary is its first line, without the carriage return. A tool
// call without `input` is sent with null.
const Strings TRANSCRIPT_EVENTS = {
    R"({"kind":"said","text":"Let me look.\n"})",
    R"({"kind":"using","id":"tu1","tool":"get_design","input":{"page":"p1"}})",
    R"({"kind":"answered","id":"tu1","ok":false,"summary":"There is no page p1 — call get_design without a page."})",
    R"({"kind":"using","id":"tu2","tool":"Bash","input":null})",
    R"({"kind":"answered","id":"tu2","ok":false,"summary":"command failed"})",
    R"({"kind":"done","ok":true,"session":"s-1","summary":"All done.","stopped_by":null})",
};

TEST(StreamEvents, RecordedTranscriptGivesTheExactEventsInOrder) { EXPECT_EQ(replay(TRANSCRIPT), TRANSCRIPT_EVENTS); }

// A field that is missing or has the wrong type falls back to a default and does not lose the
// event: an id of 7 becomes an empty string, a null name becomes "a tool". `is_error` counts only
// when it is the boolean true, so "yes" does not, and an `ok` in the tool's JSON reply goes before
// it. Text made only of Unicode spaces such as U+00A0 or U+3000 is as blank as ordinary spaces and
// gives no event.
TEST(StreamEvents, ItemDefaults) {
  struct Case {
    const char* name;
    std::string line, event;
  } cases[] = {
      {"prefix removed repeatedly", R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","name":"mcp__brimvale__mcp__brimvale__x","input":1}]}})",
       R"({"kind":"using","id":"a","tool":"x","input":1})"},
      {"input kept as given", R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","name":"x","input":{"z":{"y":1,"b":2},"a":[3]}}]}})",
       R"({"kind":"using","id":"a","tool":"x","input":{"z":{"y":1,"b":2},"a":[3]}})"},
      {"other server keeps its prefix", R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","name":"mcp__other__x"}]}})",
       R"({"kind":"using","id":"a","tool":"mcp__other__x","input":null})"},
      {"no name, odd id", R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":7,"name":null}]}})",
       R"({"kind":"using","id":"","tool":"a tool","input":null})"},
      {"reply ok true overrides is_error", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b","is_error":true,"content":"{\"ok\":true,\"summary\":\"Fine.\"}"}]}})",
       R"({"kind":"answered","id":"b","ok":true,"summary":"Fine."})"},
      {"JSON without summary uses the first line", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":"{\"ok\":false,\n\"x\":1}"}]}})",
       R"({"kind":"answered","id":"b","ok":false,"summary":"{\"ok\":false,"})"},
      {"is_error not exactly true", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b","is_error":"yes","content":"fine"}]}})",
       R"({"kind":"answered","id":"b","ok":true,"summary":"fine"})"},
      {"no content", R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})",
       R"({"kind":"answered","id":"","ok":true,"summary":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(replay({c.line}), Strings{c.event}) << c.name;

  // Lines that give nothing.
  for (const char* line : {R"({"type":"assistant","message":{"content":"text"}})", R"({"type":"assistant"})",
                           R"({"type":"user","message":{"content":[{"type":"text","text":"user said"}]}})",
                           R"({"type":"assistant","message":{"content":[{"type":"tool_result"}]}})",
                           "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"\u00a0\u3000\\n\u2003\"}]}}",
                           "[1,2]", "",
                           "{\"type\":"})
    EXPECT_EQ(replay({line}), Strings{}) << line;
}

// `ok` follows `is_error` alone, so an error subtype without that flag is still ok. The summary is
// the `result` text, else the strings in `errors` joined by line breaks (the 5 is skipped), else a
// sentence naming the subtype, else empty. `stopped_by` is set for the turn limit or a usage
// limit; a usage limit is found whatever its letter case, but an answer of subtype `success` that
// merely mentions one is left alone.
TEST(StreamEvents, ResultLines) {
  const std::string usage =
      "Claude Code has reached your plan's usage limit. What it made so far is on the canvas; send another message "
      "once the limit resets.";
  struct Case {
    const char* name;
    std::string line;
    json expected;
  } cases[] = {
      {"turn limit", R"({"type":"result","subtype":"error_max_turns","is_error":true,"session_id":"s"})",
       {{"ok", false}, {"session", "s"}, {"summary", "Claude Code stopped (error_max_turns)."},
        {"stopped_by", "It stopped after its turn limit."}}},
      {"limit in the subtype", R"({"type":"result","subtype":"error_rate_limit","result":"Slow down."})",
       {{"ok", true}, {"session", nullptr}, {"summary", "Slow down."}, {"stopped_by", usage}}},
      {"usage limit in the errors", R"({"type":"result","subtype":"error_during_execution","errors":["Claude AI Usage Limit reached",5,"retry later"]})",
       {{"ok", true}, {"session", nullptr}, {"summary", "Claude AI Usage Limit reached\nretry later"}, {"stopped_by", usage}}},
      {"success mentioning a usage limit", R"({"type":"result","subtype":"success","result":"Mind the usage limit."})",
       {{"ok", true}, {"session", nullptr}, {"summary", "Mind the usage limit."}, {"stopped_by", nullptr}}},
      {"other error", R"({"type":"result","subtype":"error_during_execution","result":""})",
       {{"ok", true}, {"session", nullptr}, {"summary", "Claude Code stopped (error_during_execution)."}, {"stopped_by", nullptr}}},
      {"defaults", R"({"type":"result","subtype":3,"session_id":9})",
       {{"ok", true}, {"session", nullptr}, {"summary", ""}, {"stopped_by", nullptr}}},
  };
  for (const auto& c : cases) {
    auto got = replay({c.line});
    ASSERT_EQ(got.size(), 1u) << c.name;
    auto event = nlohmann::ordered_json::parse(got[0]);
    EXPECT_EQ(event["kind"], "done") << c.name;
    // The event is parsed again into the plain `json` type so that it can be compared with the
    // expected value; null and an empty string stay different.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(json::parse(event[key].dump()), value) << c.name << " " << key;
  }

  // An unknown session is recognised by the text in `errors` and replaces the `done` event
  // entirely, even though the line also has a `result`.
  EXPECT_EQ(replay({R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"x","errors":["No conversation found with session ID: abc"]})"}),
            Strings{R"({"kind":"session_missing"})"});
  // Only the last result line closes the turn.
  EXPECT_EQ(replay({R"({"type":"result","result":"first"})", R"({"type":"result","result":"second"})"}),
            Strings{R"({"kind":"done","ok":true,"session":null,"summary":"second","stopped_by":null})"});
}

// Takes the first array item that is an object with a string under `text`; the item with the
// number 5 is passed over. A single object that is not in an array gives nullopt.
TEST(StreamEvents, FirstText) {
  EXPECT_EQ(first_text(nlohmann::ordered_json::parse(R"([{"type":"image"},{"text":5},{"text":"a"},{"text":"b"}])")), "a");
  EXPECT_EQ(first_text(nlohmann::ordered_json::parse(R"([1,"x",{"t":"a"}])")), std::nullopt);
  EXPECT_EQ(first_text(nlohmann::ordered_json::parse(R"({"text":"a"})")), std::nullopt);
}

// The id follows `--resume` as an argument of its own, and both come at the end. Without a session
// neither is there.
TEST(TurnArgs, ExactOrderWithAndWithoutResume) {
  Strings base = {"-p", "--mcp-config", "/w/mcp.json", "--permission-prompt-tool", "mcp__brimvale__permission_prompt",
                  "--allowedTools", "mcp__brimvale", "--output-format", "stream-json", "--verbose",
                  "--append-system-prompt-file", "/w/design-workflow.md"};
  EXPECT_EQ(claude_turn_args("/w/mcp.json", "/w/design-workflow.md", std::nullopt), base);
  base.push_back("--resume");
  base.push_back("0f1e2d3c-aaaa-4bbb-8ccc-123456789abc");
  EXPECT_EQ(claude_turn_args("/w/mcp.json", "/w/design-workflow.md", "0f1e2d3c-aaaa-4bbb-8ccc-123456789abc"), base);
}

// The id becomes a command-line argument, so one that begins with a dash would be read as an
// option. Letters, digits, dashes and underscores pass, but neither a dash nor an underscore may
// come first, and spaces, quotes, `&` and `%` are refused wherever they stand.
TEST(TurnArgs, SessionIdsMustLookLikeOne) {
  for (const char* ok : {"0f1e2d3c-aaaa-4bbb-8ccc-123456789abc", "s-1", "abc_DEF"}) EXPECT_TRUE(looks_like_session_id(ok)) << ok;
  for (const char* bad : {"", "a b", "x&calc", "%TEMP%", "--dangerously-skip-permissions x",
                          "--dangerously-skip-permissions", "-h", "_x", "a\"b"})
    EXPECT_FALSE(looks_like_session_id(bad)) << bad;
  // Each of these characters would pass, so it is the length of 129 that is refused.
  EXPECT_FALSE(looks_like_session_id(std::string(129, 'a')));
}

// ---- whole turns against a stand-in Claude Code ----

class AgentTurn : public ::testing::Test {
 protected:
  // With a Python on PATH and the skill file in place, the preparation has nothing to install and
  // sends no events. Tests about preparing remove one or both of them first.
  void SetUp() override {
    t.python_on_path();
    t.skill_present();
  }
  // Workers use `app`, `running` and the files in the tree, so they have to end before these
  // members are destroyed.
  void TearDown() override { running.workers.join(); }

  // Claude Code that records its arguments, folder, PATH and input, then
  // plays `scenario`.
  void claude(const std::string& scenario) {
    // `/bin/cat` reads until the input is closed, so `scenario` starts only after the whole
    // message has arrived. Each log is overwritten, so it shows the latest turn, and a missing
    // `args` file means that `claude` was never started in this test.
    t.script(t.bin / "claude", "printf '%s\\n' \"$@\" > " + log("args") + "\npwd > " + log("cwd") +
                                   "\nprintf '%s\\n' \"$PATH\" > " + log("path") + "\n/bin/cat > " + log("stdin") +
                                   "\n" + scenario);
  }
  std::string log(const std::string& name) const { return (t.log / name).string(); }
  // Stores the lines in a file and returns the shell command that prints them, which spares the
  // JSON from shell quoting. A name used twice overwrites the first file, so a scenario that
  // prints in parts needs a name for each part.
  std::string lines_file(const std::string& name, const Strings& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    spit(t.root / name, text);
    return "/bin/cat " + (t.root / name).string() + "\n";
  }
  // The status says only whether the turn was accepted; what goes wrong later, such as a program
  // that cannot start, arrives as a `failed` event. `timeouts` and `output` are copied into the
  // environment here, so a test has to change them before it asks.
  brimvale::Status ask(const std::string& project, const std::string& text,
                       std::optional<std::string> resume = std::nullopt) {
    AgentEnv env = t.env();
    env.timeouts = timeouts;
    env.output = output;
    return start_claude_with(env, app, bridge, running, project, text, std::move(resume));
  }
  // Waits until the process whose id a stand-in wrote to `file` is gone.
  bool gone(const fs::path& file) {
    // A missing or empty file gives 0, which is reported as a failure and not looked up as a
    // process. The wait below is at least 2000 × 5 ms, about 10 seconds, before it gives up.
    int pid = std::atoi(slurp(file).c_str());
    if (pid <= 0) return false;
    for (int i = 0; i < 2000; ++i) {
      if (agent_test::process_gone(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  Strings events() {
    Strings out;
    for (const auto& e : app.claude_events()) out.push_back(e.dump());
    return out;
  }
  bool slot_empty() {
    std::lock_guard lock(running.mu);
    return !running.job.has_value();
  }
  // nullopt has two meanings: no turn holds the slot, or one does but is still preparing and has
  // no process yet.
  std::optional<std::uint32_t> pid_in_slot() {
    std::lock_guard lock(running.mu);
    return running.job ? running.job->pid : std::nullopt;
  }

  // Members are destroyed in reverse order, so `running` goes first and the tree, with its files,
  // last.
  Tree t;
  FakeApp app;
  AgentTimeouts timeouts;
  OutputLimits output;
  brimvale::Bridge bridge{40001, "0123456789abcdef0123456789abcdef"};
  brimvale::Running running;
};

TEST_F(AgentTurn, StreamsTheTranscriptAndClosesAfterFreeingTheSlot) {
  claude(lines_file("transcript", TRANSCRIPT));
  std::optional<bool> slot_free_at_close;
  // Runs on the thread that sends the event, before the event is recorded. The value is therefore
  // set by the time `wait_for_closing` returns. The slot has to be free at that moment, or a page
  // that answers `done` with a new message would be refused.
  app.on_event = [&](const nlohmann::ordered_json& e) {
    if (e["kind"] == "done") slot_free_at_close = slot_empty();
  };
  ASSERT_TRUE(ask("proj-7", "Make the login screen blue.\nThanks"));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), TRANSCRIPT_EVENTS);
  EXPECT_EQ(slot_free_at_close, true);

  // Each project has its own folder below the application data. It holds the two files named in
  // the arguments and is also the folder Claude Code runs in.
  fs::path folder = t.data / "claude" / "proj-7";
  EXPECT_EQ(lines_of(slurp(t.log / "args")), claude_turn_args(folder / "mcp.json", folder / "design-workflow.md", std::nullopt));
  EXPECT_EQ(slurp(t.log / "cwd"), folder.string() + "\n");
  // The message travels through standard input and not as an argument, byte for byte, with its
  // line break kept and none added at the end.
  EXPECT_EQ(slurp(t.log / "stdin"), "Make the login screen blue.\nThanks");
  // Python answered from PATH: the environment is passed on unchanged.
  EXPECT_EQ(slurp(t.log / "path"), t.bin.string() + "\n");
  EXPECT_EQ(slurp(folder / "design-workflow.md"), design_workflow_text());
}

TEST_F(AgentTurn, PythonFoundInAFolderGoesFirstOnPath) {
  // With no Python in bin/, the search moves on to the folder roots and finds the one written
  // next.
  fs::remove(t.bin / "python");
  t.script(t.programs / "Python313" / "python3", "echo Python 3.13.0\n");
  claude(lines_file("t", {R"({"type":"result","result":"ok"})"}));
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  fs::path py = t.programs / "Python313";
  // The folder itself comes first, then its `bin`, then the old PATH unchanged, so programs that
  // were found before are still found.
  EXPECT_EQ(slurp(t.log / "path"), py.string() + ":" + (py / "bin").string() + ":" + t.bin.string() + "\n");
}

TEST_F(AgentTurn, ResumedSessionThatClaudeDoesNotKnow) {
  // The program also exits with 1, but a result line that was read decides the closing event, not
  // the exit status.
  claude(lines_file("t", {R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["No conversation found with session ID: 11111111-2222"]})"}) +
         "exit 1\n");
  ASSERT_TRUE(ask("p", "again", "11111111-2222"));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), Strings{R"({"kind":"session_missing"})"});
  auto args = lines_of(slurp(t.log / "args"));
  // Guards the step back of two from the end in the next check.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(Strings(args.end() - 2, args.end()), (Strings{"--resume", "11111111-2222"}));
}

// Such an id is answered like a session Claude Code does not know, without starting it. The ask
// itself still succeeds, so the page has one case to handle and not two.
TEST_F(AgentTurn, SessionIdThatCannotBeOneNeverReachesClaude) {
  claude("echo should-not-run\n");
  ASSERT_TRUE(ask("p", "again", "x & del *"));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), Strings{R"({"kind":"session_missing"})"});
  EXPECT_FALSE(fs::exists(t.log / "args"));
  EXPECT_TRUE(slot_empty());
}

TEST_F(AgentTurn, TurnsWithoutAResultFail) {
  std::string thirty;
  // A blank line follows each problem, 60 lines in all. Blank lines do not count toward the tail
  // of 20, so it holds problems 11 to 30; if they did count, only 21 to 30 would be left.
  for (int i = 1; i <= 30; ++i) thirty += "echo 'problem " + std::to_string(i) + "' >&2\necho >&2\n";
  std::string last20;
  for (int i = 11; i <= 30; ++i) last20 += (i > 11 ? "\n" : "") + std::string("problem ") + std::to_string(i);
  struct Case {
    const char* name;
    std::string scenario, detail;
  } cases[] = {
      {"error tail", thirty + "exit 1\n", last20},
      {"exit status", "echo '   ' >&2\nexit 4\n", "Claude Code stopped (exit code: 4)."},
      {"no answer", "echo '{\"type\":\"assistant\",\"message\":{\"content\":[]}}'\n", "Claude Code ended without an answer."},
  };
  // The detail is picked in steps: the tail of stderr if it has any text, else a nonzero exit
  // status, else the sentence about a missing answer. The second case prints only spaces, which is
  // why its exit code 4 is shown.
  for (const auto& c : cases) {
    FakeApp case_app;
    claude(c.scenario);
    // Calls the starter directly, since `ask` would send the events to the fixture's app and mix
    // the cases.
    ASSERT_TRUE(start_claude_with(t.env(), case_app, bridge, running, "p", "hi", std::nullopt)) << c.name;
    ASSERT_TRUE(case_app.wait_for_closing()) << c.name;
    auto got = case_app.claude_events();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0]["kind"], "failed") << c.name;
    EXPECT_EQ(got[0]["detail"], c.detail) << c.name;
    // The worker has to end before `case_app` goes out of scope at the end of this round.
    running.workers.join();
  }
}

TEST_F(AgentTurn, ClaudeThatCannotStart) {
  // The file is found on PATH but is not executable, so the start itself fails. By then the ask
  // has already returned success, and the error arrives as an event.
  spit(t.bin / "claude", "not a program");
  ::chmod((t.bin / "claude").c_str(), 0644);
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), Strings{R"({"kind":"failed","detail":"Claude Code could not be started: Permission denied"})"});
  EXPECT_TRUE(slot_empty());
}

TEST_F(AgentTurn, WorkflowFileThatCannotBeWritten) {
  claude("echo should-not-run\n");
  // A folder takes the file's place, so opening it for writing fails. The turn ends with that
  // error, and Claude Code is never started without its instructions.
  fs::create_directories(t.data / "claude" / "p" / "design-workflow.md");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  auto got = app.claude_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "failed");
  EXPECT_TRUE(got[0]["detail"].get<std::string>().ends_with("design-workflow.md: Is a directory")) << got[0].dump();
  EXPECT_FALSE(fs::exists(t.log / "args"));
}

TEST_F(AgentTurn, PythonInstallFailureEndsTheTurnBeforeTheSkillStep) {
  fs::remove(t.bin / "python");
  fs::remove(t.home / ".claude" / "skills" / "ui-ux-pro-max" / "SKILL.md");
  claude("echo should-not-run\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  auto got = app.claude_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"kind":"preparing","text":"Installing Python for the design skill…"})");
  EXPECT_EQ(got[1]["kind"], "failed");
  EXPECT_TRUE(got[1]["detail"].get<std::string>().starts_with("The design skill needs Python 3"));
  EXPECT_FALSE(fs::exists(t.log / "args"));  // no plugin command, no turn
}

TEST_F(AgentTurn, SaidArrivesWhileTheTranscriptIsStillGoing) {
  fs::path gate = t.root / "gate";
  // The program prints one line and then waits for the gate file. The first event can only arrive
  // if lines are sent on as they are read and not collected until the program ends.
  claude(lines_file("part1", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Working on it."}]}})"}) +
         "while [ ! -f " + gate.string() + " ]; do /bin/sleep 0.01; done\n" +
         lines_file("part2", {R"({"type":"result","result":"Finished."})"}));
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  // Claude Code is still running and cannot go on before the gate opens.
  EXPECT_EQ(events(), Strings{R"({"kind":"said","text":"Working on it."})"});
  EXPECT_TRUE(pid_in_slot().has_value());
  spit(gate, "");
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events().back(), R"({"kind":"done","ok":true,"session":null,"summary":"Finished.","stopped_by":null})");
}

TEST_F(AgentTurn, InvalidBytesAreReplacedAndReadingGoesOn) {
  // `\351` is a single byte that is not valid UTF-8. It becomes U+FFFD, the bytes EF BF BD, before
  // the line is parsed; the JSON parser would otherwise reject the whole line and its text would
  // be lost.
  claude("printf '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"caf\\351\"}]}}\\n'\n" +
         lines_file("t", {R"({"type":"result","result":"ok"})"}));
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), (Strings{"{\"kind\":\"said\",\"text\":\"caf\xEF\xBF\xBD\"}",
                               R"({"kind":"done","ok":true,"session":null,"summary":"ok","stopped_by":null})"}));
}

TEST_F(AgentTurn, LargeMessageAndChattyOutputDoNotStall) {
  // Claude Code writes more than a pipe holds on both streams before it
  // reads its input, and the input is larger than a pipe holds too.
  claude("");  // replaced below: output first, then input
  // The loop writes 3000 × 52 = 156000 bytes to stdout and 3000 × 50 = 150000 to stderr, where a
  // Linux pipe holds 65536 by default. If the runner sent the whole message first, or drained one
  // stream before the other, both sides would wait for each other for good.
  t.script(t.bin / "claude",
           "i=0; while [ $i -lt 3000 ]; do echo 'noise line that is not json at all, padding padding'; "
           "echo 'err noise padding padding padding padding padding' >&2; i=$((i+1)); done\n/bin/cat > " +
               log("stdin") + "\n" + lines_file("t", {R"({"type":"result","result":"ok"})"}));
  // 1 MiB, so that the write to the program's input cannot finish before the program starts to
  // read.
  std::string message(1 << 20, 'm');
  ASSERT_TRUE(ask("p", message));
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events(), Strings{R"({"kind":"done","ok":true,"session":null,"summary":"ok","stopped_by":null})"});
  EXPECT_EQ(slurp(t.log / "stdin").size(), message.size());
}

TEST_F(AgentTurn, StopWhilePreparingEndsAtOnceAndTheWorkerStartsNothing) {
  fs::remove(t.bin / "python");
  fs::path gate = t.root / "gate";
  // The gate is never opened, so this install would go on for good and only a stop can end it.
  t.script(t.bin / "winget", "while [ ! -f " + gate.string() + " ]; do /bin/sleep 0.01; done\nexit 1\n");
  claude("echo should-not-run\n");
  // The counter holds the id given last, so the turn asked for next gets this value plus one.
  std::uint64_t ids_before = brimvale::NEXT_JOB_ID.load();
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("preparing"));
  {
    // Preparing: the slot holds the next id and no process yet.
    std::lock_guard lock(running.mu);
    ASSERT_TRUE(running.job);
    EXPECT_EQ(running.job->id, ids_before + 1);
    EXPECT_EQ(running.job->pid, std::nullopt);
  }

  stop_claude_in(app, running);
  // Compared without waiting: a stop during preparation frees the slot and sends the closing event
  // itself before it returns. When a program is running, the worker sends that event later.
  EXPECT_EQ(events(), (Strings{R"({"kind":"preparing","text":"Installing Python for the design skill…"})",
                               R"({"kind":"failed","detail":"Stopped."})"}));
  EXPECT_TRUE(slot_empty());

  // The stop ended the step it was in (the gate never opens); the worker
  // starts and sends nothing more.
  running.workers.join();
  EXPECT_EQ(events().size(), 2u);
  EXPECT_FALSE(fs::exists(t.log / "args"));

  // A new turn goes through.
  t.python_on_path();
  claude(lines_file("t", {R"({"type":"result","result":"again"})"}));
  ASSERT_TRUE(ask("p", "hi"));
  // Waits for `done` in particular, because the `failed` event of the stopped turn is still
  // recorded and would satisfy `wait_for_closing` at once.
  ASSERT_TRUE(app.wait_for_kind("done"));
}

TEST_F(AgentTurn, StopWhileRunningKillsTheWholeTreeAndTheTurnFails) {
  fs::path bg = t.log / "bg";
  // The background process tests that the kill reaches more than the program itself. Its id is
  // written before the first line is printed, so the file is complete once `said` has arrived.
  // `exec` turns the script into the sleep, so the process in the slot is the one that hangs.
  claude("/bin/sleep 1000 &\necho $! > " + bg.string() + "\n" +
         lines_file("t", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Started."}]}})"}) +
         "exec /bin/sleep 1000\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  int background = std::atoi(slurp(bg).c_str());
  ASSERT_GT(background, 0);

  stop_claude_in(app, running);
  ASSERT_TRUE(app.wait_for_closing());
  // 137 is 128 + 9, the shell's way of writing an end by SIGKILL. No result line had been read, so
  // the exit status becomes the detail.
  EXPECT_EQ(events().back(), R"({"kind":"failed","detail":"Claude Code stopped (exit code: 137)."})");
  bool gone = false;
  // The background process was not started by this test and is reaped elsewhere, which can take a
  // moment; hence the polling. A process that is dead but not yet reaped already counts as gone.
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = agent_test::process_gone(background);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(slot_empty());

  // Stopping with nothing running does nothing.
  auto before = events().size();
  stop_claude_in(app, running);
  EXPECT_EQ(events().size(), before);

  claude(lines_file("t2", {R"({"type":"result","result":"second turn"})"}));
  ASSERT_TRUE(ask("p", "hi"));
  // Looks for this turn's own summary, since the events of the stopped turn have not been cleared.
  ASSERT_TRUE(app.wait_for([](const nlohmann::ordered_json& e) { return e.value("summary", "") == "second turn"; }));
}

// While Claude Code runs, the data folder names it, so that a start after
// this run was killed can end it; a turn that ends leaves no record.
TEST_F(AgentTurn, TheRunningTurnIsRecordedUntilItEnds) {
  claude(lines_file("t", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Started."}]}})"}) +
         "exec /bin/sleep 1000\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  auto pid = pid_in_slot();
  ASSERT_TRUE(pid);
  // The file is named after the process that runs the turns, here the test itself, so two running
  // applications do not share a record.
  fs::path record = t.data / "running" / ("turn-" + std::to_string(::getpid()));
  ASSERT_TRUE(fs::exists(record));
  auto stamp = brimvale::platform::process_stamp(*pid);
  ASSERT_TRUE(stamp);
  // The second line of the record holds the process id together with its boot and start stamp. The
  // id alone would not do, because the system can give the same number to another process later.
  EXPECT_EQ(lines_of(slurp(record)).at(1), "turn " + std::to_string(*pid) + " " + stamp->boot + " " +
                                               std::to_string(stamp->start));
  // A start meanwhile (another window) leaves this run's turn alone.
  EXPECT_TRUE(brimvale::leftovers::clear_leftovers(t.data).ended.empty());
  EXPECT_TRUE(fs::exists(record));

  stop_claude_in(app, running);
  ASSERT_TRUE(app.wait_for_closing());
  // Checked with no wait after the closing event, so the record has to be removed before that
  // event is sent.
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(AgentTurn, StopAfterTheResultLineKeepsTheResult) {
  // The result is held back until the program ends, so its arrival cannot be seen from outside.
  // The `said` line is printed after it, and once that event is here the result must have been
  // read. The kill that follows then does not turn the turn into a failure.
  claude(lines_file("t", {R"({"type":"result","result":"Made it.","session_id":"s-9"})",
                          R"({"type":"assistant","message":{"content":[{"type":"text","text":"bye"}]}})"}) +
         "exec /bin/sleep 1000\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  stop_claude_in(app, running);
  ASSERT_TRUE(app.wait_for_closing());
  EXPECT_EQ(events().back(), R"({"kind":"done","ok":true,"session":"s-9","summary":"Made it.","stopped_by":null})");
}

TEST_F(AgentTurn, SecondAskWhileRunningIsRefused) {
  fs::path gate = t.root / "gate";
  claude(lines_file("p1", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"busy"}]}})"}) +
         "while [ ! -f " + gate.string() + " ]; do /bin/sleep 0.01; done\n" +
         lines_file("p2", {R"({"type":"result","result":"ok"})"}));
  ASSERT_TRUE(ask("p", "first"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  // This refusal comes back as the status of the ask and not as an event, so the page keeps
  // following the first turn.
  auto second = ask("other", "second");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Claude is still working on the last message.");
  // The second project's file is there although its turn was refused, so this file is written
  // before the slot is checked.
  EXPECT_TRUE(fs::exists(t.data / "claude" / "other" / "mcp.json"));
  spit(gate, "");
  ASSERT_TRUE(app.wait_for_closing());
  // The log is overwritten at each start, so finding the first message still in it shows that no
  // second program ran.
  EXPECT_EQ(slurp(t.log / "stdin"), "first");
}

// ---- attacks: floods, steps that never end, a grandchild holding the pipes ----

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A line far longer than the cap, on either stream, costs no more than the
// cap: the rest of it is dropped with a marker and reading goes on.
TEST_F(AgentTurn, OverlongLinesAreCutAndTheTailToThePageIsBounded) {
  // The limits are made small so that the cases reach them quickly: 64 KiB for a line of output,
  // 100 bytes for a line of stderr and 1000 bytes for the text sent to the page. They take effect
  // with the next ask.
  output.output_line = 64 << 10;
  output.error_line = 100;
  output.error_tail = 1000;
  const std::string result = lines_file("result", {R"({"type":"result","result":"after the flood"})"});
  // 32 MiB without a line break, from a program that never stops by itself.
  const std::string flood = "/usr/bin/head -c 33554432 /dev/zero | /usr/bin/tr '\\0' x";
  // In the first case the `echo` ends the flood's line, so the result stands on a line of its own
  // and is still parsed. In the last case the line is 1 + 60 × 2 = 121 bytes long; 49 of the
  // two-byte characters fill 99 bytes, and the 50th would need bytes 100 and 101, so it is dropped
  // whole.
  struct Case {
    const char* name;
    std::string scenario;
    std::string last_event;
  } cases[] = {
      {"stdout flood, then the result", flood + "\necho\n" + result,
       R"({"kind":"done","ok":true,"session":null,"summary":"after the flood","stopped_by":null})"},
      {"one huge stderr line", flood + " >&2\nexit 1\n",
       R"({"kind":"failed","detail":")" + std::string(100, 'x') + R"( … [rest of the line dropped]"})"},
      {"a cut character is not half kept", "printf 'a" + repeated("\\303\\251", 60) + "\\n' >&2\nexit 1\n",
       R"({"kind":"failed","detail":"a)" + repeated("\xc3\xa9", 49) + R"( … [rest of the line dropped]"})"},
  };
  for (const auto& c : cases) {
    claude(c.scenario);
    ASSERT_TRUE(ask("p", "hi")) << c.name;
    ASSERT_TRUE(app.wait_for_closing(std::chrono::seconds(60))) << c.name;
    EXPECT_EQ(events().back(), c.last_event) << c.name;
    // Join first, then clear: a worker that was still sending could otherwise add an event of this
    // case after the clearing, and the next wait would take it for its own.
    running.workers.join();
    app.clear();
  }

  // Many long lines: the page gets the newest that fit in the tail's budget.
  claude(repeated("/usr/bin/head -c 5000 /dev/zero | /usr/bin/tr '\\0' e >&2; echo >&2\n", 30) +
         "echo last >&2\nexit 1\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_closing());
  std::string detail = app.claude_events().back()["detail"];
  EXPECT_LE(detail.size(), output.error_tail);
  auto lines = lines_of(detail);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "last");
  EXPECT_EQ(lines.front(), std::string(100, 'e') + " … [rest of the line dropped]");
}

// A stop ends the preparation step that is running, and no later step
// starts: stopping and asking again many times leaves nothing behind.
TEST_F(AgentTurn, StopEndsThePreparationStepAndEveryOneBefore) {
  fs::remove(t.bin / "python");
  claude("echo should-not-run\n");
  std::vector<fs::path> steps;
  for (int i = 0; i < 3; ++i) {
    fs::path pid = t.log / ("winget-" + std::to_string(i));
    // The id is written to a temporary name and then moved, so the file appears with its content
    // complete and waiting for it to exist is enough. `exec` keeps the same id for the sleep, so
    // the id in the file belongs to the step itself.
    t.script(t.bin / "winget", "echo $$ > " + pid.string() + ".tmp\n/bin/mv " + pid.string() + ".tmp " +
                                   pid.string() + "\nexec /bin/sleep 1000\n");
    ASSERT_TRUE(ask("p", "hi"));
    ASSERT_TRUE(agent_test::wait_for_file(pid));
    // The next round asks again right away, possibly while the worker of this round is still
    // ending. The stop has already freed the slot, so that ask must be accepted.
    stop_claude_in(app, running);
    steps.push_back(pid);
  }
  for (const auto& pid : steps) EXPECT_TRUE(gone(pid)) << pid;
  running.workers.join();
  EXPECT_FALSE(fs::exists(t.log / "args"));
  EXPECT_EQ(app.claude_events().back()["detail"], "Stopped.");
}

// Preparation steps that never finish are killed at their time-out and the
// turn fails with a text that says so.
TEST_F(AgentTurn, PreparationStepsHaveTimeOuts) {
  timeouts.probe = std::chrono::milliseconds(300);
  timeouts.plugin_list = std::chrono::milliseconds(300);
  timeouts.python_install = std::chrono::milliseconds(300);
  // Notes its process id and then hangs, so the test can check that the time-out really ended the
  // process and did not just stop waiting for it.
  const std::string hang = "echo $$ > " + log("hung") + "\nexec /bin/sleep 1000\n";
  claude("echo should-not-run\n");
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string detail_part;
  } cases[] = {
      {"Python that never answers, winget that never ends",
       [&] {
         t.script(t.bin / "python", hang);
         t.script(t.bin / "winget", "exec /bin/sleep 1000\n");
       },
       "`winget install` did not finish within 300 ms and was stopped."},
      {"plugin list that never ends",
       [&] {
         t.python_on_path();
         fs::remove_all(t.home / ".claude");
         claude("");
         t.script(t.bin / "claude", "case \"$1\" in plugin) " + hang + ";; esac\n");
       },
       "`claude plugin list --json` failed: it did not finish within 300 ms and was stopped"},
  };
  for (const auto& c : cases) {
    // Run just before its own case and not when the table is built, since both setups write to the
    // same tree. The second one puts a working Python over the hanging one and removes the skill,
    // which moves the hang on to the plugin command.
    c.setup();
    ASSERT_TRUE(ask("p", "hi")) << c.name;
    ASSERT_TRUE(app.wait_for_closing()) << c.name;
    std::string detail = app.claude_events().back()["detail"];
    EXPECT_NE(detail.find(c.detail_part), std::string::npos) << c.name << ": " << detail;
    EXPECT_TRUE(gone(t.log / "hung")) << c.name;
    running.workers.join();
    app.clear();
  }
}

// After a stop the turn ends when Claude Code has ended, even while a
// grandchild that left its process group keeps both output pipes open; the
// next message is not refused as still working.
TEST_F(AgentTurn, AGrandchildHoldingThePipesDoesNotHoldTheTurn) {
  fs::path grandchild = t.log / "grandchild";
  // `setsid` gives the grandchild a session of its own, so a kill of Claude Code's process group
  // misses it. It inherited both output pipes, which therefore do not reach their end for 1000
  // seconds; a runner that read until then would keep the slot all that time.
  claude("/usr/bin/setsid /bin/sh -c 'echo $$ > " + grandchild.string() + "; exec /bin/sleep 1000' &\n" +
         lines_file("t", {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Started."}]}})"}) +
         "exec /bin/sleep 1000\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(app.wait_for_kind("said"));
  ASSERT_TRUE(agent_test::wait_for_file(grandchild));
  int held = std::atoi(slurp(grandchild).c_str());
  ASSERT_GT(held, 0);

  stop_claude_in(app, running);
  // The result is stored and asserted only after the grandchild has been killed, so a failure here
  // does not leave that process behind. Ten seconds are far below its 1000, so a closing event
  // within them cannot come from the pipes being closed.
  bool closed = app.wait_for_closing(std::chrono::seconds(10));
  EXPECT_FALSE(agent_test::process_gone(held)) << "the grandchild still holds the pipes";
  ::kill(held, SIGKILL);
  ASSERT_TRUE(closed);
  EXPECT_EQ(events().back(), R"({"kind":"failed","detail":"Claude Code stopped (exit code: 137)."})");

  claude(lines_file("t2", {R"({"type":"result","result":"next turn"})"}));
  ASSERT_TRUE(ask("p", "again"));
  // The first turn's `failed` event is still recorded, so the wait is for the summary of the new
  // turn.
  ASSERT_TRUE(app.wait_for([](const nlohmann::ordered_json& e) { return e.value("summary", "") == "next turn"; }));
}

}  // namespace

namespace {

// Quitting the application while a turn prepares ends the step that runs
// and waits for the worker, which starts nothing more.
TEST_F(AgentTurn, TheApplicationsExitEndsThePreparationStep) {
  fs::remove(t.bin / "python");
  fs::path pid = t.log / "winget";
  t.script(t.bin / "winget",
           "echo $$ > " + pid.string() + ".tmp\n/bin/mv " + pid.string() + ".tmp " + pid.string() + "\nexec /bin/sleep 1000\n");
  claude("echo should-not-run\n");
  ASSERT_TRUE(ask("p", "hi"));
  ASSERT_TRUE(agent_test::wait_for_file(pid));
  // Returns only when the workers have ended, so the checks below need no join. An exit that did
  // not wait could destroy the app and the slot while a worker was still using them.
  brimvale::stop_turns(running);
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(running.workers.running(), 0u);
  EXPECT_FALSE(fs::exists(t.log / "args"));
}

}  // namespace
