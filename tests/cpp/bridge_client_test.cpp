// The MCP side of the bridge against a fake application on loopback: one
// kept connection, the token on every line, and a request sent again only
// when it certainly never arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge.h"
#include "mcp_fake_bridge.h"

using namespace brimvale;
using brimvale::testing::FakeBridge;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The one reply the client gives for every failure tested here: nobody listening, a lost reply, an
// unreadable reply and a time-out. Comparing as json makes key order irrelevant.
const json NOT_RUNNING = json::parse(R"({"ok":false,"summary":"Brimvale is not running, or its window is closed"})");

// Short enough that a missing reply fails a test quickly; the time-out test sets its own 50 ms.
BridgeClientOptions quick() {
  BridgeClientOptions o;
  o.read_timeout = 2s;
  return o;
}

// Binding finds a free port, and the listener goes away on return, so a connection to that port
// should be refused. Port 1 stands in if binding fails.
std::uint16_t closed_port() {
  auto l = platform::bind_loopback();
  return l ? l->port : 1;
}

// Waits (bounded) until `done` holds; the tests never depend on how soon.
template <typename F>
bool eventually(F done) {
  // 500 tries 10 ms apart give about five seconds, followed by one last check.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace

TEST(BridgeClient, NoApplicationGivesTheNotRunningReplyAndKeepsNoConnection) {
  BridgeClient client(closed_port(), "tok", quick());
  EXPECT_EQ(client.call(json{{"method", "list"}}), NOT_RUNNING);
  EXPECT_FALSE(client.connected());
}

TEST(BridgeClient, TokenReplacedAndOneConnectionForEveryCall) {
  FakeBridge app([](const json& r) { return std::optional<std::string>(json{{"ok", true}, {"echo", r["method"]}}.dump()); });
  BridgeClient client(app.port(), "tok", quick());
  // The caller's own "token" member is overwritten, so the application sees "tok" and not
  // "forged".
  EXPECT_EQ(client.call(json{{"method", "list"}, {"token", "forged"}}), json::parse(R"({"echo":"list","ok":true})"));
  EXPECT_EQ(client.call(json{{"method", "call"}, {"name", "undo"}, {"arguments", json::object()}}),
            json::parse(R"({"echo":"call","ok":true})"));
  auto requests = app.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], json::parse(R"({"method":"list","token":"tok"})"));
  EXPECT_EQ(requests[1], json::parse(R"({"arguments":{},"method":"call","name":"undo","token":"tok"})"));
  // Two calls over one connection show that it is kept between them.
  EXPECT_EQ(app.connections(), 1);
  EXPECT_TRUE(client.connected());
}

TEST(BridgeClient, ReconnectsWhenTheApplicationClosedTheKeptConnection) {
  FakeBridge app([](const json&) { return std::optional<std::string>(R"({"ok":true})"); }, /*close_after_reply=*/true);
  BridgeClient client(app.port(), "tok", quick());
  EXPECT_EQ(client.call(json{{"method", "list"}}), json::parse(R"({"ok":true})"));
  // Waits until the application's side has closed; otherwise the second call might still find the
  // old connection open and the reconnect would go untested.
  ASSERT_TRUE(eventually([&] { return app.closed() == 1; }));
  EXPECT_EQ(client.call(json{{"method", "list"}}), json::parse(R"({"ok":true})"));
  EXPECT_EQ(app.connections(), 2);
  EXPECT_EQ(app.requests().size(), 2u) << "each request delivered exactly once";
}

TEST(BridgeClient, ALongReplyLineIsReadWhole) {
  // Longer than one socket read may return, so the client has to go on collecting until the line
  // feed.
  const std::string summary(100000, 'x');
  FakeBridge app([&](const json&) { return std::optional<std::string>(json{{"ok", true}, {"summary", summary}}.dump()); });
  BridgeClient client(app.port(), "tok", quick());
  json reply = client.call(json{{"method", "list"}});
  EXPECT_EQ(reply["summary"].get<std::string>().size(), 100000u);
}

TEST(BridgeClient, ALostReplyIsNeverAnsweredBySendingAgain) {
  // Closed without an answer: the request did arrive and may have run.
  FakeBridge app([](const json&) { return std::optional<std::string>(); });
  BridgeClient client(app.port(), "tok", quick());
  EXPECT_EQ(client.call(json{{"method", "call"}, {"name", "delete_elements"}}), NOT_RUNNING);
  // A second request here would mean the deletion could run twice.
  EXPECT_EQ(app.requests().size(), 1u);
  EXPECT_FALSE(client.connected());
}

TEST(BridgeClient, AnUnreadableReplyIsNotSentAgainAndTheNextCallStartsAfresh) {
  // Counts the replies: the first is broken and the later ones are good.
  int n = 0;
  FakeBridge app([&](const json&) { return std::optional<std::string>(n++ == 0 ? "not json" : R"({"ok":true})"); });
  BridgeClient client(app.port(), "tok", quick());
  EXPECT_EQ(client.call(json{{"method", "call"}, {"name", "undo"}}), NOT_RUNNING);
  EXPECT_EQ(app.requests().size(), 1u);
  EXPECT_EQ(client.call(json{{"method", "list"}}), json::parse(R"({"ok":true})"));
  // The connection that carried the broken line is dropped, so the next call opens a second one.
  EXPECT_EQ(app.connections(), 2);
}

TEST(BridgeClient, ReadTimeOutGivesUpWithoutSendingAgain) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  bool entered = false;
  FakeBridge app([&](const json&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Holds the reply back until the test releases it, so the 50 ms read time-out is certain to
    // pass first.
    cv.wait(lock, [&] { return release; });
    return std::optional<std::string>(R"({"ok":true})");
  });
  BridgeClientOptions o;
  o.read_timeout = 50ms;
  BridgeClient client(app.port(), "tok", o);
  EXPECT_EQ(client.call(json{{"method", "permission"}}), NOT_RUNNING);
  {
    // The page's side may see the request only after the client gave up.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; })) << "the request never reached the page";
    // Lets the blocked handler finish; without this it would wait on the condition forever.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(app.requests().size(), 1u);
  EXPECT_FALSE(client.connected());
}

TEST(BridgeClient, AnswersLeftOverFromAnEarlierExchangeAreNotTakenForTheNextReply) {
  // A reply followed by a stray second line (one write, so both arrive
  // together): the connection is out of step and must not be used again.
  FakeBridge app([](const json& r) {
    // Echoes the request's number, so a stray line taken for the second reply would show up as a
    // missing "n".
    return std::optional<std::string>(json{{"n", r.value("n", 0)}}.dump() + "\n" + R"({"stray":true})");
  });
  BridgeClient client(app.port(), "tok", quick());
  EXPECT_EQ(client.call(json{{"n", 1}}), json::parse(R"({"n":1})"));
  EXPECT_EQ(client.call(json{{"n", 2}}), json::parse(R"({"n":2})"));
  // Each call leaves a stray line behind, so the second call needs a connection of its own.
  EXPECT_EQ(app.connections(), 2);
}
