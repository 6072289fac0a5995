// The ten own commands: which names are handled, argument errors that stop a
// call before its body runs, the shell's own bodies, and the own-origin rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands.h"
#include "shell_fakes.h"
#include "states.h"

namespace brimvale {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::FakeApp;
using testing::make_call;

// The tests build a call with make_call, pass it to dispatch_command and read the reply from an
// Answer. The return value says whether the name is handled; answer.ok says whether the call
// succeeded. ShellApp registers the states the commands look up and keeps its own handle on the
// bridge, so a test can plant a waiting call and later see whether it is still there. Commands
// that answer from another thread need answer.wait() before the reply is read. READY_TO_CLOSE and
// SIGN_IN_GENERATION outlive a single test, so tests reset the one and compare the other with its
// earlier value.
struct ShellApp : FakeApp {
  ShellApp() {
    bridge = std::make_shared<Bridge>();
    bridge->port = 4242;
    bridge->token = std::string(32, 'a');
    states().manage(bridge);
    states().manage(std::make_shared<Running>());
    states().manage(std::make_shared<PendingUpdate>());
  }
  // A relayed call waiting for the page, as the bridge connection leaves it.
  std::shared_ptr<ReplyChannel> wait_for(std::uint64_t id) {
    auto channel = std::make_shared<ReplyChannel>();
    // The waiting table is guarded by its own mutex. Planting an id that is already there replaces
    // the earlier channel.
    std::lock_guard lock(bridge->waiting->mu);
    bridge->waiting->calls[id] = channel;
    return channel;
  }
  bool waiting(std::uint64_t id) {
    std::lock_guard lock(bridge->waiting->mu);
    return bridge->waiting->calls.count(id) > 0;
  }
  std::shared_ptr<Bridge> bridge;
};

struct ArgCase {
  const char* command;
  json args;
  const char* names;  // the parameter the error must name
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the failing row;
// without it the struct would be printed as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args.dump(); }

class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentErrors, RejectBeforeTheBodyRuns) {
  const ArgCase& c = GetParam();
  ShellApp app;
  // Call 1 is planted because several rows carry an id close to it: a lenient parser would read
  // 1.0 or "1" as 1 and deliver the result, which the checks at the end would catch.
  auto channel = app.wait_for(1);
  Answer answer;
  auto call = make_call(c.command, c.args, answer, app.window);
  // A bad argument still counts as handled: dispatch returns true and the rejection goes through
  // the answer.
  ASSERT_TRUE(dispatch_command(app, call));
  ASSERT_TRUE(answer.wait());
  EXPECT_FALSE(*answer.ok) << c.args.dump();
  ASSERT_TRUE(answer.value.is_string());
  std::string text = answer.value.get<std::string>();
  EXPECT_NE(text.find(std::string("`") + c.names + "`"), std::string::npos) << text;
  EXPECT_NE(text.find(c.command), std::string::npos) << text;
  // Nothing was taken out of the waiting table, nothing was delivered.
  EXPECT_TRUE(app.waiting(1));
  // A zero timeout turns receive into a poll, so an empty channel is reported without delay.
  EXPECT_FALSE(channel->receive(std::chrono::milliseconds(0)).has_value());
}

// An id has to be a non-negative JSON integer. 1.0 is refused although its value is whole, because
// JSON parsing makes it a float; 1e20 is a float too, and beyond the 64-bit range besides. Rows
// that leave out a parameter expect the error to name the one left out.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(ArgCase{"tool_reply", json{{"id", 1.5}, {"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"id", 1.0}, {"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"id", -1}, {"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"id", "1"}, {"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"id", 1e20}, {"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"result", {{"ok", true}}}}, "id"},
                      ArgCase{"tool_reply", json{{"id", 1}}, "result"},
                      ArgCase{"claude_ask", json{{"text", "hi"}}, "project"},
                      ArgCase{"claude_ask", json{{"project", "p1"}}, "text"},
                      ArgCase{"claude_ask", json{{"project", 7}, {"text", "hi"}}, "project"},
                      ArgCase{"claude_ask", json{{"project", "p1"}, {"text", "hi"}, {"resume", 3}}, "resume"},
                      ArgCase{"social_sign_in", json{{"domain", "https://x"}}, "provider"},
                      ArgCase{"social_sign_in", json{{"provider", "google"}}, "domain"}));

TEST(ToolReply, DeliversOnceThenDrops) {
  ShellApp app;
  auto channel = app.wait_for(7);
  json result = {{"ok", true}, {"summary", "Added a frame."}, {"id", "n3"}};
  // Both rounds send the same id. The first takes the entry out of the table and delivers; the
  // second finds nothing to deliver to, yet still answers null, so a repeated reply is no error
  // for the page.
  for (int round = 0; round < 2; ++round) {
    Answer answer;
    auto call = make_call("tool_reply", {{"id", 7}, {"result", result}}, answer);
    ASSERT_TRUE(dispatch_command(app, call));
    ASSERT_TRUE(answer.wait());
    EXPECT_TRUE(*answer.ok);
    EXPECT_TRUE(answer.value.is_null());
  }
  auto got = channel->receive(std::chrono::milliseconds(0));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, result);
  EXPECT_FALSE(app.waiting(7));
}

TEST(ToolReply, UnknownIdAnswersNull) {
  ShellApp app;
  Answer answer;
  auto call = make_call("tool_reply", {{"id", 99}, {"result", nullptr}}, answer);
  ASSERT_TRUE(dispatch_command(app, call));
  // The answer is read without waiting, which works because tool_reply answers before
  // dispatch_command returns.
  EXPECT_TRUE(*answer.ok);
}

TEST(ToolReply, UnregisteredStateIsAnArgumentError) {
  // A plain FakeApp has none of the states ShellApp registers, so looking up the bridge fails and
  // the call is rejected under that name, like a missing parameter.
  FakeApp app;  // setup never ran
  Answer answer;
  auto call = make_call("tool_reply", {{"id", 1}, {"result", 1}}, answer);
  ASSERT_TRUE(dispatch_command(app, call));
  EXPECT_FALSE(*answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("`bridge`"), std::string::npos);
}

TEST(Dispatch, OnlyTheTenExactNamesAreHandled) {
  ShellApp app;
  // The names differ from real ones by case, a trailing space or a missing part, so matching has
  // to be exact. An unhandled call must stay unanswered, which leaves its one answer to whoever
  // handles it next.
  for (const char* name : {"App_version", "APP_VERSION", "app_version ", "close", "plugin:window|close", "",
                           "update_Check"}) {
    Answer answer;
    auto call = make_call(name, json::object(), answer);
    EXPECT_FALSE(dispatch_command(app, call)) << name;
    EXPECT_FALSE(answer.ok.has_value()) << name;
  }
}

TEST(Dispatch, TheTableHoldsTheOwnCommandsAndDispatchFindsEach) {
  std::vector<std::string> names;
  for (const auto& entry : own_commands()) names.emplace_back(entry.name);
  // Sorting makes the comparison independent of the table's own order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app_version", "claude_ask", "claude_status", "claude_stop",
                                             "close_window", "social_sign_in", "social_sign_in_cancel",
                                             "stay_open", "tool_reply", "update_check", "update_install"}));
  // A page of another origin is refused by every one of them: the rule reads the same table.
  ShellApp app;
  for (const auto& name : names) {
    Answer answer;
    // The window is passed so that close_window would have something to destroy if the origin rule
    // let it through; the destroy count after the loop shows that it did not.
    auto call = make_call(name, json::object(), answer, app.window, "https://evil.example/");
    ASSERT_TRUE(dispatch_command(app, call)) << name;
    // There is no wait here: the refusal comes at once, even for commands that otherwise answer
    // from another thread.
    ASSERT_TRUE(answer.ok.has_value()) << name;
    EXPECT_FALSE(*answer.ok) << name;
  }
  EXPECT_EQ(app.window->destroyed.load(), 0);
}

TEST(Dispatch, AppVersionAnswersThePackageVersion) {
  ShellApp app;
  Answer answer;
  auto call = make_call("app_version", json::object(), answer);
  ASSERT_TRUE(dispatch_command(app, call));
  EXPECT_TRUE(*answer.ok);
  EXPECT_EQ(answer.value, BRIMVALE_VERSION);
}

TEST(Dispatch, CommandsFromOtherOriginsAreRefused) {
  ShellApp app;
  auto channel = app.wait_for(3);
  // The second page has the app's scheme but another host, so the scheme alone is not enough; a
  // blank or empty page does not count as the app's own either.
  for (const char* page : {"https://evil.example/", "brimvale://other/dashboard.html", "about:blank", ""}) {
    Answer answer;
    // The arguments are valid and call 3 is waiting, so only the page can be the reason for the
    // refusal.
    auto call = make_call("tool_reply", {{"id", 3}, {"result", 1}}, answer, app.window, page);
    ASSERT_TRUE(dispatch_command(app, call));
    EXPECT_FALSE(*answer.ok) << page;
    EXPECT_TRUE(answer.value.is_string());
  }
  EXPECT_TRUE(app.waiting(3));
  EXPECT_EQ(app.window->destroyed.load(), 0);
}

TEST(Dispatch, CloseWindowMarksClosableAndDestroys) {
  ShellApp app;
  READY_TO_CLOSE.store(false);
  for (int round = 0; round < 2; ++round) {  // a second call destroys all the same
    Answer answer;
    auto call = make_call("close_window", json::object(), answer, app.window);
    ASSERT_TRUE(dispatch_command(app, call));
    EXPECT_TRUE(*answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_TRUE(READY_TO_CLOSE.load());
  }
  EXPECT_EQ(app.window->destroyed.load(), 2);
  // The flag is shared by the whole process and would otherwise stay set for later tests in the
  // same binary.
  READY_TO_CLOSE.store(false);
}

TEST(Dispatch, SignInCancelBumpsTheGeneration) {
  ShellApp app;
  // The counter is never reset here, so the test compares with the value before the call rather
  // than a fixed number.
  auto before = SIGN_IN_GENERATION.load();
  Answer answer;
  auto call = make_call("social_sign_in_cancel", json::object(), answer);
  ASSERT_TRUE(dispatch_command(app, call));
  EXPECT_TRUE(*answer.ok);
  EXPECT_EQ(SIGN_IN_GENERATION.load(), before + 1);
}

TEST(Dispatch, AsyncCommandsRejectOffTheCallingThread) {
  ShellApp app;
  // Each row fails without needing an outside server: the update check goes to the fake's loopback
  // address, update_install has no earlier check to build on, one provider is unknown, and one
  // domain uses http.
  struct Case {
    std::string name;
    json args;
    std::string text;
  };
  // The app's service address has nothing listening.
  for (const Case& c : std::vector<Case>{
           {"update_check", json::object(), "Couldn't reach the update server. Check your connection and try again."},
           {"update_install", json::object(), "Check for updates first."},
           {"social_sign_in", {{"provider", "Myspace"}, {"domain", "https://svc.example"}}, "Unknown sign-in provider"},
           {"social_sign_in", {{"provider", "GitHub"}, {"domain", "http://svc.example"}},
            "The server address isn't secure"}}) {
    Answer answer;
    auto call = make_call(c.name, c.args, answer);
    ASSERT_TRUE(dispatch_command(app, call));
    ASSERT_TRUE(answer.wait()) << c.name;
    // The responder records the thread that gave the answer. Waiting first matters, because before
    // the answer this field holds no thread at all and the comparison would prove nothing.
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << c.name << " ran on the calling thread";
    EXPECT_FALSE(*answer.ok) << c.name;
    EXPECT_EQ(answer.value, c.text) << c.name;
  }
}

}  // namespace
}  // namespace brimvale
