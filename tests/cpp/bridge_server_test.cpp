// The application's end of the bridge on a real loopback listener, with a
// fake application that records each `brimvale-tool` event and a page
// stand-in that answers through the waiting table as `tool_reply` does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge.h"

using namespace brimvale;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string NO_ANSWER =
    "{\"ok\":false,\"summary\":\"Brimvale did not answer \u2014 is its window open on the dashboard or a project?\"}";

class FakeApp : public host::App {
 public:
  enum class Mode { record, fail, throw_ };
  Mode mode = Mode::record;

  // The page answering at once, on the emitting thread.
  std::function<void(const json&)> answer;

  bool emit(const std::string& event, const json& payload) override {
    if (mode == Mode::throw_) throw std::runtime_error("window gone");
    if (mode == Mode::fail) return false;
    {
      std::lock_guard lock(mu_);
      events_.push_back({event, payload});
      cv_.notify_all();
    }
    if (answer) answer(payload);
    return true;
  }

  // Waits for the `n`th event (from 1) and returns its payload.
  json event(std::size_t n) {
    std::unique_lock lock(mu_);
    bool got = cv_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
    if (!got) return nullptr;
    EXPECT_EQ(events_[n - 1].first, "brimvale-tool");
    return events_[n - 1].second;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

// A bridge server on its own accept thread, stopped at scope exit.
struct LiveBridge {
  explicit LiveBridge(FakeApp& app, BridgeLimits limits = {}, BridgeServer::ThreadStarter start = {})
      : waiting(std::make_shared<WaitingTable>()) {
    auto l = platform::bind_loopback();
    EXPECT_TRUE(l.ok());
    port = l->port;
    server = std::make_unique<BridgeServer>(app, TOKEN, std::move(*l), waiting, limits, std::move(start));
    thread = std::thread([this] { server->run(); });
  }
  ~LiveBridge() {
    server->stop();
    thread.join();
  }
  std::size_t waiting_calls() {
    std::lock_guard lock(waiting->mu);
    return waiting->calls.size();
  }
  std::shared_ptr<WaitingTable> waiting;
  std::uint16_t port = 0;
  std::unique_ptr<BridgeServer> server;
  std::thread thread;
};

struct Client {
  explicit Client(std::uint16_t port) : socket(std::move(*platform::connect_loopback(port))), reader(socket.fd(), {.max_line = 1u << 24, .unfinished_last_line = false}) {}
  void send(const std::string& line) { ASSERT_TRUE(platform::write_all(socket, line + "\n")); }
  // The next reply line, or a marker for how reading ended.
  std::string reply(std::chrono::milliseconds timeout = 5s) {
    std::string line;
    switch (reader.read(line, timeout)) {
      case platform::LineReader::Status::line: return line;
      case platform::LineReader::Status::eof: return "<closed>";
      case platform::LineReader::Status::timeout: return "<timeout>";
      default: return "<error>";
    }
  }
  std::string ask(const std::string& line) {
    send(line);
    return reply();
  }
  platform::Socket socket;
  platform::LineReader reader;
};

std::string request(const std::string& members) {
  return R"({"token":")" + TOKEN + R"(",)" + members + "}";
}

BridgeLimits quick() {
  BridgeLimits l;
  l.short_wait = 2s;
  l.long_wait = 5s;
  return l;
}

}  // namespace

TEST(BridgeServer, ChoosesTheLongWaitForPermissionAndProjectDeletion) {
  BridgeLimits l;
  l.short_wait = 1ms;
  l.long_wait = 2ms;
  struct Case {
    const char* request;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases = {
      {R"({"method":"permission","arguments":{}})", 2ms},
      {R"({"method":"call","name":"delete_project"})", 2ms},
      {R"({"method":"list","name":"delete_project"})", 2ms},
      {R"({"method":"call","name":"delete_elements"})", 1ms},
      {R"({"method":"list"})", 1ms},
      {R"({"method":"Permission"})", 1ms},
      {R"({"method":["permission"],"name":{"n":"delete_project"}})", 1ms},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_wait_for(json::parse(c.request), l), c.wait) << c.request;
}

TEST(BridgeServer, RelaysWithTokenRemovedAndIdsCountingAcrossConnections) {
  FakeApp app;
  LiveBridge bridge(app, quick());
  Client a(bridge.port), b(bridge.port);

  a.send(request(R"("method":"call","name":"get_design","arguments":{},"extra":1,"id":"mine")"));
  json first = app.event(1);
  EXPECT_EQ(first, json::parse(R"({"arguments":{},"extra":1,"id":1,"method":"call","name":"get_design"})"));
  EXPECT_EQ(bridge.waiting_calls(), 1u);
  EXPECT_TRUE(deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"summary":"The canvas.","ok":true,"tree":[]})")));
  EXPECT_EQ(a.reply(), R"({"ok":true,"summary":"The canvas.","tree":[]})");

  b.send(request(R"("method":"list")"));
  EXPECT_EQ(app.event(2), json::parse(R"({"id":2,"method":"list"})"));
  deliver_tool_reply(*bridge.waiting, 2, json::parse(R"({"ok":true,"tools":[]})"));
  EXPECT_EQ(b.reply(), R"({"ok":true,"tools":[]})");

  a.send(request(R"("method":"permission","arguments":{"tool_name":"Bash","input":{}})"));
  EXPECT_EQ(app.event(3)["id"], 3);
  deliver_tool_reply(*bridge.waiting, 3, json::parse(R"({"behavior":"allow"})"));
  EXPECT_EQ(a.reply(), R"({"behavior":"allow"})");
  EXPECT_EQ(bridge.waiting_calls(), 0u);
}

TEST(BridgeServer, RefusedAndUnreadableLinesKeepTheConnection) {
  FakeApp app;
  BridgeLimits l = quick();
  l.max_refusals = 20;  // every case below on one connection
  LiveBridge bridge(app, l);
  Client c(bridge.port);
  const std::string wrong = R"({"ok":false,"summary":"refused: wrong token"})";
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"method":"list"})", wrong},
      {R"({"token":"0123456789abcdef0123456789abcdeF","method":"list"})", wrong},
      {R"({"token":"0123456789abcdef0123456789abcde","method":"list"})", wrong},
      {R"({"token":"0123456789abcdef0123456789abcdef0","method":"list"})", wrong},
      {R"({"token":"","method":"list"})", wrong},
      {R"({"token":12,"method":"list"})", wrong},
      {R"({"token":null,"method":"list"})", wrong},
      {"[\"" + TOKEN + "\"]", wrong},
      {"\"" + TOKEN + "\"", wrong},
      {"7", wrong},
  };
  for (const auto& k : cases) EXPECT_EQ(c.ask(k.line), k.reply) << k.line;
  for (const std::string bad : {"{\"token\":", "not json", "{\"a\":1}}"}) {
    json reply = json::parse(c.ask(bad));
    EXPECT_EQ(reply["ok"], false);
    std::string summary = reply["summary"];
    EXPECT_EQ(summary.rfind("unreadable request: ", 0), 0u) << summary;
    EXPECT_GT(summary.size(), std::string("unreadable request: ").size());
  }
  EXPECT_EQ(app.count(), 0u) << "nothing refused reaches the page";

  // Blank lines get no reply; a carriage return before the line feed is
  // dropped; the right token is then served on the same connection.
  c.send("   ");
  c.send("");
  c.send("\xc2\xa0\xe2\x80\x83");
  c.send(request(R"("method":"list")") + "\r");
  EXPECT_EQ(app.event(1), json::parse(R"({"id":1,"method":"list"})"));
  deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"ok":true,"tools":[]})"));
  EXPECT_EQ(c.reply(), R"({"ok":true,"tools":[]})");
}

TEST(BridgeServer, EmissionFailureIsReportedAndTheCallForgotten) {
  for (auto mode : {FakeApp::Mode::fail, FakeApp::Mode::throw_}) {
    FakeApp app;
    app.mode = mode;
    LiveBridge bridge(app, quick());
    Client c(bridge.port);
    EXPECT_EQ(c.ask(request(R"("method":"list")")), R"({"ok":false,"summary":"the Brimvale window is not available"})");
    EXPECT_EQ(bridge.waiting_calls(), 0u);
    // The connection and the server go on.
    EXPECT_EQ(c.ask(request(R"("method":"list")")), R"({"ok":false,"summary":"the Brimvale window is not available"})");
  }
}

TEST(BridgeServer, UnansweredCallTimesOutAndALateReplyIsDropped) {
  FakeApp app;
  BridgeLimits l = quick();
  l.short_wait = 30ms;
  LiveBridge bridge(app, l);
  Client c(bridge.port);
  EXPECT_EQ(c.ask(request(R"("method":"call","name":"get_design","arguments":{})")), NO_ANSWER);
  EXPECT_EQ(bridge.waiting_calls(), 0u);
  EXPECT_FALSE(deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"ok":true,"late":true})")));

  // The next call has a new id and gets its own answer, not the late one.
  c.send(request(R"("method":"list")"));
  EXPECT_EQ(app.event(2)["id"], 2);
  deliver_tool_reply(*bridge.waiting, 2, json::parse(R"({"ok":true,"tools":["mine"]})"));
  EXPECT_EQ(c.reply(), R"({"ok":true,"tools":["mine"]})");
}

TEST(BridgeServer, DeliveringTwiceAnswersOnce) {
  WaitingTable waiting;
  auto channel = std::make_shared<ReplyChannel>();
  waiting.calls[7] = channel;
  EXPECT_TRUE(deliver_tool_reply(waiting, 7, json{{"n", 1}}));
  EXPECT_FALSE(deliver_tool_reply(waiting, 7, json{{"n", 2}}));
  EXPECT_FALSE(deliver_tool_reply(waiting, 8, json{{"n", 3}}));
  EXPECT_EQ(channel->receive(0ms), json({{"n", 1}}));
  EXPECT_TRUE(waiting.calls.empty());
}

// The channel between `tool_reply` and the waiting connection: one value,
// handed over once, whichever side comes first; an answer that arrives after
// the waiter gave up but before it closed the channel still counts.
TEST(ReplyChannel, HandsOverOneValueOnceWhicheverSideComesFirst) {
  {
    ReplyChannel ch;
    EXPECT_TRUE(ch.send(json{{"n", 1}}));
    EXPECT_FALSE(ch.send(json{{"n", 2}}));
    EXPECT_EQ(ch.receive(0ms), json({{"n", 1}}));
    EXPECT_EQ(ch.receive(0ms), std::nullopt);
  }
  {
    ReplyChannel ch;
    EXPECT_EQ(ch.receive(20ms), std::nullopt);
    EXPECT_TRUE(ch.send(json{{"n", 3}}));
    ch.close();
    EXPECT_EQ(ch.receive(0ms), json({{"n", 3}}));
  }
  {
    ReplyChannel ch;
    ch.close();
    EXPECT_FALSE(ch.send(json{{"n", 4}}));
    EXPECT_EQ(ch.receive(1s), std::nullopt);
  }
}

// A receiver asleep in its wait is woken by a send or a close from another
// thread, however the two meet: a lost wake-up leaves it asleep until its
// time-out, and its value missing.
TEST(ReplyChannel, ASleepingReceiverIsWokenFromAnotherThread) {
  constexpr int ROUNDS = 2000;
  std::vector<std::shared_ptr<ReplyChannel>> channels;
  for (int i = 0; i < ROUNDS; ++i) channels.push_back(std::make_shared<ReplyChannel>());
  std::atomic<int> next{0};
  std::thread sender([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      while (next.load() < i) std::this_thread::yield();
      // Every few rounds the receiver is given time to fall asleep first.
      if (i % 8 == 0) std::this_thread::sleep_for(200us);
      if (i % 5 == 0) channels[i]->close();
      else channels[i]->send(json(i));
    }
  });
  for (int i = 0; i < ROUNDS; ++i) {
    next.store(i);
    std::optional<json> got = channels[i]->receive(5s);
    if (i % 5 == 0) {
      ASSERT_EQ(got, std::nullopt) << i;
    } else {
      ASSERT_EQ(got, json(i)) << i;
    }
  }
  sender.join();
}

// An answer far larger than a socket's buffer, delivered from the page's
// thread, goes out whole as one line, and the connection carries on.
TEST(BridgeServer, ALargeAnswerIsWrittenWholeAndTheConnectionCarriesOn) {
  FakeApp app;
  LiveBridge bridge(app, quick());
  Client c(bridge.port);
  const std::string big(4u << 20, 'x');
  c.send(request(R"("method":"call","name":"get_design","arguments":{})"));
  ASSERT_EQ(app.event(1)["id"], 1);
  std::thread page([&] { deliver_tool_reply(*bridge.waiting, 1, json{{"ok", true}, {"tree", big}}); });
  EXPECT_EQ(c.reply(), json({{"ok", true}, {"tree", big}}).dump());
  page.join();
  c.send(request(R"("method":"list")"));
  ASSERT_EQ(app.event(2)["id"], 2);
  deliver_tool_reply(*bridge.waiting, 2, json{{"ok", true}});
  EXPECT_EQ(c.reply(), R"({"ok":true})");
}

// A client that sends its next request before the answer to the one before,
// in the same write or later while the first waits, gets both answers in
// order; the second is relayed only once the first was answered.
TEST(BridgeServer, ARequestSentAheadIsServedAfterTheAnswerBeforeIt) {
  for (bool same_write : {true, false}) {
    SCOPED_TRACE(same_write ? "in the same write" : "while the first waits");
    FakeApp app;
    LiveBridge bridge(app, quick());
    Client c(bridge.port);
    const std::string first = request(R"("method":"call","name":"focus","arguments":{"n":1})");
    const std::string second = request(R"("method":"call","name":"focus","arguments":{"n":2})");
    if (same_write) {
      ASSERT_TRUE(platform::write_all(c.socket, first + "\n" + second + "\n"));
      ASSERT_EQ(app.event(1)["arguments"]["n"], 1);
    } else {
      c.send(first);
      ASSERT_EQ(app.event(1)["arguments"]["n"], 1);
      c.send(second);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app.count(), 1u);
    deliver_tool_reply(*bridge.waiting, 1, json{{"ok", true}, {"n", 1}});
    EXPECT_EQ(c.reply(), R"({"n":1,"ok":true})");
    ASSERT_EQ(app.event(2)["arguments"]["n"], 2);
    deliver_tool_reply(*bridge.waiting, 2, json{{"ok", true}, {"n", 2}});
    EXPECT_EQ(c.reply(), R"({"n":2,"ok":true})");
  }
}

// Many calls in a row, each answered from another thread as the page's
// event loop does: every answer reaches its own call (a lost wake-up would
// end one in the "did not answer" time-out).
TEST(BridgeServer, AnswersFromThePagesThreadReachTheirCallsInTurn) {
  FakeApp app;
  LiveBridge bridge(app, quick());
  std::thread page([&] {
    for (std::uint64_t id = 1; id <= 200; ++id) {
      json event = app.event(id);
      if (event.is_null()) return;
      deliver_tool_reply(*bridge.waiting, id, json{{"ok", true}, {"n", event["arguments"]["n"]}});
    }
  });
  Client c(bridge.port);
  for (int n = 1; n <= 200; ++n) {
    ASSERT_EQ(c.ask(request(R"("method":"call","name":"focus","arguments":{"n":)" + std::to_string(n) + "}")),
              R"({"n":)" + std::to_string(n) + R"(,"ok":true})");
  }
  page.join();
}

TEST(BridgeServer, APermissionQuestionWaitsLongWhileOtherConnectionsAreServed) {
  FakeApp app;
  BridgeLimits l;
  l.short_wait = 30ms;
  l.long_wait = 10s;
  LiveBridge bridge(app, l);
  Client asking(bridge.port), working(bridge.port);

  asking.send(request(R"("method":"permission","arguments":{"tool_name":"Bash","input":{}})"));
  ASSERT_EQ(app.event(1)["method"], "permission");

  // Meanwhile the other connection is relayed and answered, and an ordinary
  // call there still times out on the short wait.
  working.send(request(R"("method":"call","name":"focus","arguments":{"id":"n1"})"));
  EXPECT_EQ(app.event(2)["id"], 2);
  deliver_tool_reply(*bridge.waiting, 2, json::parse(R"({"ok":true,"summary":"Focused."})"));
  EXPECT_EQ(working.reply(), R"({"ok":true,"summary":"Focused."})");
  EXPECT_EQ(working.ask(request(R"("method":"list")")), NO_ANSWER);

  // Well past the short wait, the question is still waiting.
  EXPECT_EQ(asking.reply(100ms), "<timeout>");
  deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"behavior":"deny","message":"No."})"));
  EXPECT_EQ(asking.reply(), R"({"behavior":"deny","message":"No."})");

  // So does deleting a project.
  asking.send(request(R"("method":"call","name":"delete_project","arguments":{"id":"p1"})"));
  EXPECT_EQ(app.event(4)["name"], "delete_project");
  EXPECT_EQ(asking.reply(100ms), "<timeout>");
  deliver_tool_reply(*bridge.waiting, 4, json::parse(R"({"ok":true})"));
  EXPECT_EQ(asking.reply(), R"({"ok":true})");
}

TEST(BridgeServer, OverlongLinesAndInvalidUtf8CloseTheConnection) {
  FakeApp app;
  BridgeLimits l = quick();
  l.max_line = 1024;
  LiveBridge bridge(app, l);

  Client longer(bridge.port);
  longer.send(request(R"("method":"list","pad":")" + std::string(2000, 'x') + "\""));
  EXPECT_EQ(longer.reply(), "<closed>");

  Client endless(bridge.port);  // never sends a line feed
  ASSERT_TRUE(platform::write_all(endless.socket, std::string(4096, '{')));
  EXPECT_EQ(endless.reply(), "<closed>");

  Client garbled(bridge.port);
  garbled.send("{\"token\":\"" + TOKEN + "\",\"method\":\"l\xc3\x28st\"}");
  EXPECT_EQ(garbled.reply(), "<closed>");

  EXPECT_EQ(app.count(), 0u);
  Client fine(bridge.port);
  fine.send(request(R"("method":"list","pad":")" + std::string(900, 'x') + "\""));
  EXPECT_EQ(app.event(1)["method"], "list");
}

TEST(BridgeServer, IdleStrangersAreClosedAndConnectionsAreCapped) {
  FakeApp app;
  BridgeLimits l = quick();
  l.admission_deadline = 50ms;
  l.max_connections = 3;
  LiveBridge bridge(app, l);

  // Silent, and wrong-token only: both are closed at the deadline.
  Client silent(bridge.port), refused(bridge.port);
  EXPECT_EQ(refused.ask(R"({"token":"nope"})"), R"({"ok":false,"summary":"refused: wrong token"})");
  EXPECT_EQ(silent.reply(), "<closed>");
  EXPECT_EQ(refused.reply(), "<closed>");

  // An admitted connection has no deadline.
  Client admitted(bridge.port);
  admitted.send(request(R"("method":"list")"));
  ASSERT_EQ(app.event(1)["id"], 1);
  deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"ok":true})"));
  EXPECT_EQ(admitted.reply(), R"({"ok":true})");
  EXPECT_EQ(admitted.reply(150ms), "<timeout>");

  // With three admitted, a fourth is closed when it sends the token.
  Client second(bridge.port), third(bridge.port);
  second.send(request(R"("method":"list")"));
  third.send(request(R"("method":"list")"));
  app.event(3);
  Client fourth(bridge.port);
  fourth.send(request(R"("method":"list")"));
  EXPECT_EQ(fourth.reply(), "<closed>");
  deliver_tool_reply(*bridge.waiting, 2, json::parse(R"({"ok":2})"));
  deliver_tool_reply(*bridge.waiting, 3, json::parse(R"({"ok":3})"));
  EXPECT_NE(second.reply(), "<closed>");
  EXPECT_NE(third.reply(), "<closed>");
}

TEST(BridgeServer, StopEndsWaitingCallsAndConnections) {
  FakeApp app;
  BridgeLimits l;
  l.long_wait = 60s;
  auto bridge = std::make_unique<LiveBridge>(app, l);
  Client c(bridge->port);
  c.send(request(R"("method":"permission","arguments":{})"));
  ASSERT_EQ(app.event(1)["id"], 1);
  bridge.reset();  // stops and joins well before the minute is up
  EXPECT_EQ(c.reply(), "<closed>");
}

TEST(BridgeServer, AConnectionWithoutAThreadIsClosedAndServingGoesOn) {
  FakeApp app;
  std::atomic<int> starts{0};
  BridgeServer::ThreadStarter flaky = [&](std::function<void()> body) {
    if (starts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  };
  BridgeLimits l = quick();
  l.max_connections = 1;
  LiveBridge bridge(app, l, flaky);
  Client refused(bridge.port);
  refused.send(request(R"("method":"list")"));
  EXPECT_EQ(refused.reply(), "<closed>");
  // Its slot was given back: the one allowed connection is served.
  Client served(bridge.port);
  served.send(request(R"("method":"list")"));
  ASSERT_EQ(app.event(1)["id"], 1);
  deliver_tool_reply(*bridge.waiting, 1, json::parse(R"({"ok":true})"));
  EXPECT_EQ(served.reply(), R"({"ok":true})");
}

// Strangers as an attacker runs them: some flood refused requests and never
// read a reply, so every reply write of theirs would block; others connect
// and say nothing. More of them than there are connection slots; the real
// client with the token comes last and is still served.
TEST(BridgeAdmission, StrangersCannotLockOutTheClientWithTheToken) {
  struct Case {
    const char* name;
    std::chrono::milliseconds admission_deadline;
    std::size_t max_pending;
  };
  const Case cases[] = {
      // Room for every stranger: only their deadline frees the slots.
      {"deadline", 300ms, 1000},
      // Deadline far away: newcomers push the oldest strangers out.
      {"pushed out", 60s, 64},
  };
  // Enough refused requests that their replies fill both socket buffers.
  std::string flood;
  for (int i = 0; i < 40000; ++i) flood += "{\"token\":\"nope\"}\n";

  for (const auto& c : cases) {
    FakeApp app;
    BridgeLimits l = quick();
    l.admission_deadline = c.admission_deadline;
    l.max_pending = c.max_pending;
    LiveBridge bridge(app, l);
    app.answer = [&](const json& payload) {
      deliver_tool_reply(*bridge.waiting, payload["id"].get<std::uint64_t>(), json{{"ok", true}});
    };

    std::vector<std::unique_ptr<Client>> strangers;
    std::vector<std::thread> flooders;
    for (int i = 0; i < 80; ++i) {
      strangers.push_back(std::make_unique<Client>(bridge.port));
      if (i % 2 == 0) {
        platform::Socket& s = strangers.back()->socket;
        // The server may close them mid-flood; the write then fails.
        flooders.emplace_back([&s, &flood] { (void)platform::write_all(s, flood, 5s); });
      }
    }
    for (auto& t : flooders) t.join();
    if (c.admission_deadline < 1s) std::this_thread::sleep_for(c.admission_deadline * 3);

    Client real(bridge.port);
    real.send(request(R"("method":"list")"));
    EXPECT_EQ(real.reply(10s), R"({"ok":true})") << c.name;
    EXPECT_EQ(bridge.server->admitted_connections(), 1u) << c.name;
  }
}

// A client with the token that asks and never reads its replies cannot hold
// its connection thread: the write gives up at its deadline.
TEST(BridgeAdmission, RepliesThatAreNeverReadEndTheConnection) {
  FakeApp app;
  BridgeLimits l = quick();
  l.write_timeout = 200ms;
  LiveBridge bridge(app, l);
  const json big = json{{"ok", true}, {"summary", std::string(1u << 20, 'x')}};
  app.answer = [&](const json& payload) { deliver_tool_reply(*bridge.waiting, payload["id"].get<std::uint64_t>(), big); };

  Client greedy(bridge.port);
  std::string asks;
  for (int i = 0; i < 64; ++i) asks += request(R"("method":"list")") + "\n";
  (void)platform::write_all(greedy.socket, asks, 5s);
  ASSERT_TRUE(app.event(1).is_object());
  auto until = std::chrono::steady_clock::now() + 10s;
  while (bridge.server->admitted_connections() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bridge.server->admitted_connections(), 0u);
  EXPECT_LT(app.count(), 64u) << "it stopped serving the client that does not read";
}

// A stranger guessing tokens is answered a few times, then closed.
TEST(BridgeAdmission, GuessingTheTokenEndsAfterAFewRefusals) {
  FakeApp app;
  BridgeLimits l = quick();
  l.max_refusals = 3;
  LiveBridge bridge(app, l);
  Client guesser(bridge.port);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guesser.ask(R"({"token":"guess"})"), R"({"ok":false,"summary":"refused: wrong token"})");
  guesser.send(R"({"token":"guess"})");
  std::string last = guesser.reply();
  if (last != "<closed>") {
    EXPECT_EQ(guesser.reply(), "<closed>");
  }
}
