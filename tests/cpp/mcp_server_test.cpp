// The MCP server mode through its injected streams, against a fake bridge on
// loopback: exact output lines for each input, and what reaches the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mcp.h"
#include "mcp_fake_bridge.h"

using namespace brimvale;
using brimvale::testing::FakeBridge;
using nlohmann::json;

namespace {

// A bare member without braces, so a test can splice it into a params object after other members
// or on its own. Its presence is what lets a request be served without an initialize before it.
const char* const STATELESS_META = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";
// Opens a session in the classic form. Its reply is the first output line, so tests that start
// with it find the answer to their own request at `lines[1]`.
const char* const INIT = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
// The tool entry that the server itself adds to the page's list. It is compared byte for byte, so
// its members stand in sorted order at every depth, as nlohmann's default object writes them.
const char* const PERMISSION_TOOL =
    R"({"description":"Used by Claude Code itself to ask the person for permission. Never call it directly.",)"
    R"("inputSchema":{"properties":{"input":{"type":"object"},"tool_name":{"type":"string"},"tool_use_id":{"type":"string"}},)"
    R"("required":["tool_name","input"],"type":"object"},"name":"permission_prompt","title":"Ask the person"})";

// What one whole run of the server produced. The code starts at -1, which is neither of the two
// exit codes the tests expect, 0 and 2.
struct Served {
  int code = -1;
  std::vector<std::string> lines;
  std::string err;
};

// `getline` drops the line feeds, and a line feed at the very end adds no empty entry: "a\nb\n"
// and "a\nb" both give two lines. A test built on this therefore can't tell whether the last reply
// was terminated.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Runs the server in the calling thread from the first input line to the end of the input, so when
// it returns every reply has been collected. `before_send` is handed to the bridge client, which
// calls it with the line about to be relayed; a test can throw from it to break that relay.
Served run_server(const std::string& input, std::uint16_t port,
                  std::function<void(const std::string&)> before_send = {}) {
  std::vector<std::string> args;
  // The fake bridge accepts any token. The fixed text "tok" is there so that tests can find it
  // again in the requests the bridge recorded.
  if (args.empty()) args = {"--port", std::to_string(port), "--token", "tok"};
  std::istringstream in(input);
  std::ostringstream out, err;
  McpOptions options;
  // Bounds the wait for a bridge that stays silent, so a broken relay fails a test within seconds
  // and doesn't hang it.
  options.bridge.read_timeout = std::chrono::milliseconds(2000);
  options.bridge.before_send = std::move(before_send);
  Served r;
  r.code = run_mcp_server(args, in, out, err, options);
  r.lines = split_lines(out.str());
  r.err = err.str();
  return r;
}

// A port with nothing listening on it.
std::uint16_t closed_port() {
  // The listener is a local that ends with the return, so the caller gets a port number that was
  // free a moment ago and no socket behind it. If binding fails, port 1 is used in its place.
  auto l = platform::bind_loopback();
  return l ? l->port : 1;
}

// Answers every request with the same text, whatever was asked. The reply is captured by value
// because the function outlives this call, and `dump` adds no line feed since the bridge appends
// one itself.
FakeBridge::Answer replying(json reply) {
  return [reply](const json&) { return std::optional<std::string>(reply.dump()); };
}

}  // namespace

// Each case is a complete server run with its own input, so no case sees a session opened by an
// earlier one. An empty output list means the input must be passed over in silence: notifications,
// values that are no request, and blank lines.
TEST(McpServer, RawInputLinesAndTheirExactReplies) {
  struct Case {
    const char* name;
    // Sent exactly as written, with no line feed added, so a case without one at its end also
    // covers an unfinished last line.
    std::string input;
    // The expected lines in order. "*" stands for a line that must be there but whose text is
    // checked in another test; here it is the long reply to initialize.
    std::vector<std::string> output;
  };
  // Shared by the cases that use id 3. Before initialize, a known and an unknown method get this
  // same answer, so the missing version is reported ahead of the unknown method.
  const std::string missing_meta =
      R"({"error":{"code":-32602,"message":"missing _meta[\"io.modelcontextprotocol/protocolVersion\"], or open with initialize"},"id":3,"jsonrpc":"2.0"})";
  const std::vector<Case> cases = {
      {"ping before initialize", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {R"({"id":1,"jsonrpc":"2.0","result":{}})"}},
      {"null id kept", R"({"id":null,"method":"ping"})", {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
      {"text id kept", R"({"method":"ping","id":"x-1"})", {R"({"id":"x-1","jsonrpc":"2.0","result":{}})"}},
      {"carriage return removed", "{\"id\":5,\"method\":\"ping\"}\r\n", {R"({"id":5,"jsonrpc":"2.0","result":{}})"}},
      {"last line without line feed", R"({"id":6,"method":"ping"})", {R"({"id":6,"jsonrpc":"2.0","result":{}})"}},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
      {"no method", R"({"jsonrpc":"2.0","id":2})", {}},
      {"method not a text", R"({"id":2,"method":7})", {}},
      {"number", "42", {}},
      {"text", R"("ping")", {}},
      {"boolean", "true", {}},
      {"blank and empty lines", "   \n\n\t\n", {}},
      {"Unicode spaces only", "\xc2\xa0\xe3\x80\x80\n", {}},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       {R"({"error":{"code":-32600,"message":"batches are not supported"},"id":null,"jsonrpc":"2.0"})"}},
      {"list before initialize", R"({"id":3,"method":"tools/list"})", {missing_meta}},
      {"unknown method before initialize", R"({"id":3,"method":"resources/list"})", {missing_meta}},
      {"old version in meta", R"({"id":"a","method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
       {R"({"error":{"code":-32022,"data":{"requested":"2025-11-25","supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]},"message":"Unsupported protocol version"},"id":"a","jsonrpc":"2.0"})"}},
      {"old version in meta after initialize", std::string(INIT) + "\n" +
           R"({"id":"b","method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-11-05"}}})",
       {"*", R"({"error":{"code":-32022,"data":{"requested":"2024-11-05","supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"]},"message":"Unsupported protocol version"},"id":"b","jsonrpc":"2.0"})"}},
      {"unknown method, stateless", std::string(R"({"id":4,"method":"resources/list","params":{)") + STATELESS_META + "}}",
       {R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":4,"jsonrpc":"2.0"})"}},
      {"discover in the classic form", std::string(INIT) + "\n" + R"({"id":4,"method":"server/discover"})",
       {"*", R"({"error":{"code":-32601,"message":"method not found: server/discover"},"id":4,"jsonrpc":"2.0"})"}},
      {"ping stateless", std::string(R"({"id":7,"method":"ping","params":{)") + STATELESS_META + "}}",
       {R"({"id":7,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"brimvale","title":"Brimvale","version":")" BRIMVALE_VERSION R"("}},"resultType":"complete"}})"}},
      {"call needs a name before arguments", std::string(INIT) + "\n" + R"({"id":8,"method":"tools/call","params":{"arguments":["x"]}})",
       {"*", R"({"error":{"code":-32602,"message":"tools/call needs a name"},"id":8,"jsonrpc":"2.0"})"}},
      {"arguments not an object", std::string(INIT) + "\n" + R"({"id":9,"method":"tools/call","params":{"name":"focus","arguments":["x"]}})",
       {"*", R"({"error":{"code":-32602,"message":"arguments must be an object"},"id":9,"jsonrpc":"2.0"})"}},
  };
  // One bridge serves all the cases and would answer a relayed call with success. Anything that
  // slipped through would stay in its list and fail the check after the loop.
  FakeBridge bridge(replying(json{{"ok", true}}));
  for (const auto& c : cases) {
    Served r = run_server(c.input, bridge.port());
    EXPECT_EQ(r.code, 0) << c.name;
    // Stops the test on a wrong count, because the loop below indexes the replies by the expected
    // lines.
    ASSERT_EQ(r.lines.size(), c.output.size()) << c.name;
    for (std::size_t i = 0; i < c.output.size(); ++i) {
      if (c.output[i] != "*") {
        EXPECT_EQ(r.lines[i], c.output[i]) << c.name;
      }
    }
  }
  // None of those reached the page.
  EXPECT_TRUE(bridge.requests().empty());
}

// Four lines, each broken in its own way, must give four replies, so one bad line neither ends the
// server nor swallows the next. The last is well-formed JSON whose number is too large for a
// double. The first line does contain an id, yet its reply has a null one, since the line as a
// whole could not be read.
TEST(McpServer, ParseErrorNamesTheFaultWithNullId) {
  Served r = run_server("{\"id\":1,\"method\":\n{bad json}\n[1,\n1e999\n", closed_port());
  ASSERT_EQ(r.lines.size(), 4u);
  for (const auto& line : r.lines) {
    json reply = json::parse(line);
    EXPECT_EQ(reply["error"]["code"], -32700) << line;
    std::string message = reply["error"]["message"];
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("parse error: ", 0), 0u) << line;
    // Asks for some detail after the prefix without fixing the JSON library's own wording.
    EXPECT_GT(message.size(), std::string("parse error: ").size()) << line;
    EXPECT_TRUE(reply["id"].is_null());
    // Parsing and dumping again gives nlohmann's compact, sorted form. A line equal to that has no
    // extra blanks and has its members in order.
    EXPECT_EQ(line, reply.dump()) << "compact, members sorted";
  }
}

// The four classic versions come back as asked. Everything else, including the stateless version,
// a number and a missing member, gets the newest classic one, 2025-11-25. In the last case `_meta`
// names a version the server doesn't know; for initialize that has no effect, while on other
// methods an unsupported version there is refused.
TEST(McpServer, InitializeEchoesClassicVersionsAndFallsBackForOthers) {
  struct Case {
    std::string params;
    std::string version;
  };
  const std::vector<Case> cases = {
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2026-07-28"})", "2025-11-25"},
      {R"({"protocolVersion":"1999-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},
      {R"({})", "2025-11-25"},
      {R"({"protocolVersion":"2024-11-05","_meta":{"io.modelcontextprotocol/protocolVersion":"1.0"}})", "2024-11-05"},
  };
  for (const auto& c : cases) {
    // The port is closed on purpose: initialize must be answered without the application.
    Served r = run_server(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}", closed_port());
    ASSERT_EQ(r.lines.size(), 1u) << c.params;
    json reply = json::parse(r.lines[0]);
    EXPECT_EQ(reply["result"]["protocolVersion"], c.version) << c.params;
    EXPECT_EQ(r.lines[0], reply.dump()) << "compact, members sorted";
  }

  Served r = run_server(std::string(INIT), closed_port());
  ASSERT_EQ(r.lines.size(), 1u);
  // The reply is too long to write out, so its start and its end are compared exactly, and the
  // instructions in between are held by their size and two sentences below.
  const std::string head =
      R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Brimvale is a design tool for Flutter apps. You are working in the person's open project through these tools; they watch the canvas change as you go, and every edit you make is on their undo history like one of their own.)";
  EXPECT_EQ(r.lines[0].rfind(head, 0), 0u);
  // The version comes from the build through the macro, joined in as an adjacent string literal,
  // so a new release needs no change here.
  const std::string tail =
      R"(","protocolVersion":"2025-06-18","serverInfo":{"name":"brimvale","title":"Brimvale","version":")" BRIMVALE_VERSION R"("}}})";
  EXPECT_EQ(r.lines[0].substr(r.lines[0].size() - tail.size()), tail);
  // A count of bytes, not characters: an em dash takes three in UTF-8. Any edit to the
  // instructions changes it, so this number has to be updated together with the text.
  EXPECT_EQ(mcp_instructions().size(), 5372u);
  EXPECT_NE(mcp_instructions().find("Opening a project happens when your turn ends and ends this conversation \u2014 each project has its own \u2014 so do it last."), std::string::npos);
  EXPECT_NE(mcp_instructions().find("Every tool returns ok and a summary. When ok is false, read the summary, fix the call and try again once; then tell the person what did not work."), std::string::npos);
}

// Covers missing options and values, a port that is empty, only a sign, negative, not decimal or
// above 65535, one too long for any integer type, and an option name in the wrong case. Each must
// end in exit code 2 with the usage text.
TEST(McpServer, BadArgumentsPrintUsageAndExitTwo) {
  const std::string usage = "usage: brimvale mcp --port <port> --token <token>\n";
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--port"},
      {"--token", "t"},
      {"--port", "80"},
      {"--port", "80", "--token"},
      {"--token", "t", "--port"},
      {"--port", "", "--token", "t"},
      {"--port", "+", "--token", "t"},
      {"--port", "-", "--token", "t"},
      {"--port", "-1", "--token", "t"},
      {"--port", "4o", "--token", "t"},
      {"--port", "65536", "--token", "t"},
      {"--port", "99999999999999999999999", "--token", "t"},
      {"--port", " 80", "--token", "t"},
      {"--port", "0x50", "--token", "t"},
      {"--PORT", "80", "--token", "t"},
  };
  for (const auto& args : bad) {
    // A valid request is waiting, so a server that started despite the bad arguments would answer
    // it and the output would not be empty.
    std::istringstream in(R"({"id":1,"method":"ping"})" "\n");
    std::ostringstream out, err;
    EXPECT_EQ(run_mcp_server(args, in, out, err), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(err.str(), usage) << ::testing::PrintToString(args);
    // Standard output carries the protocol, so the usage text must go to standard error alone.
    EXPECT_EQ(out.str(), "");
  }
}

// Options may come in any order, and words that aren't options are passed over. The first
// occurrence counts: with "--port 1 --port bad" the port is 1 and "bad" is never judged. The word
// after an option is its value even if it looks like an option, so "--token --port" gives the
// token "--port". A plus sign, leading zeros, port 0 and an empty token are all accepted.
TEST(McpServer, GoodArgumentForms) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
    std::string token;
  };
  const std::vector<Case> cases = {
      {{"--token", "abc", "--port", "8080"}, 8080, "abc"},
      {{"x", "--port", "+80", "y", "--token", "", "z"}, 80, ""},
      {{"--port", "1", "--port", "bad", "--token", "t", "--token", "u"}, 1, "t"},
      {{"--port", "0", "--token", "--port"}, 0, "--port"},
      {{"--port", "65535", "--token", "t"}, 65535, "t"},
      {{"--port", "00080", "--token", "t"}, 80, "t"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_mcp_arguments(c.args);
    ASSERT_TRUE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->token, c.token);
    // With no input the server reaches its end at once, so the ports listed above can be used
    // although nothing need be listening on them.
    std::istringstream in("");
    std::ostringstream out, err;
    EXPECT_EQ(run_mcp_server(c.args, in, out, err), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
  }
}

// The argument wins over the environment. An empty environment token still counts as given, while
// a missing one leads to the usage text. A "--token" with nothing after it falls back to the
// environment, and a token from there does not make up for a missing port.
TEST(McpServer, TokenFromTheEnvironmentWhenNoArgumentGivesOne) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::optional<std::string> token;  // nullopt: the usage text
  };
  const std::vector<Case> cases = {
      {{"--port", "80"}, "from-env", "from-env"},
      {{"--port", "80", "--token", "from-arg"}, "from-env", "from-arg"},
      {{"--port", "80"}, "", ""},
      {{"--port", "80"}, std::nullopt, std::nullopt},
      {{"--port", "80", "--token"}, "from-env", "from-env"},
      {{"--token", "t"}, "from-env", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_mcp_arguments(c.args, c.env);
    // An expected nullopt means that parsing itself must fail, so comparing the two `has_value`
    // results covers both outcomes, and the token is compared only after a success.
    ASSERT_EQ(parsed.has_value(), c.token.has_value()) << ::testing::PrintToString(c.args);
    if (parsed) {
      EXPECT_EQ(parsed->token, *c.token);
    }
  }
  // The token from the environment is the one the bridge receives.
  FakeBridge bridge(replying(json{{"ok", true}, {"tools", json::array()}}));
  std::istringstream in(std::string(INIT) + "\n" + R"({"id":1,"method":"tools/list"})" + "\n");
  std::ostringstream out, err;
  McpOptions options;
  options.env_token = "secret-from-env";
  EXPECT_EQ(run_mcp_server({"--port", std::to_string(bridge.port())}, in, out, err, options), 0);
  // Two lines go in but one request reaches the bridge: initialize is answered by the server
  // alone, and the tool list is relayed.
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_EQ(bridge.requests()[0]["token"], "secret-from-env");
}

// Ids go back exactly as they were written, over a real bridge for a tool
// call as for a ping: a reader that turns them into numbers first rewrites
// integers beyond 64 bits as doubles, and the client never matches its reply.
TEST(McpServer, IdsAreEchoedAsWritten) {
  struct Case {
    std::string id;  // as written in the request
    // Differs from `id` in the last case alone: blanks outside strings are dropped, while digits
    // and escapes stay as they are.
    std::string echoed;
  };
  const std::vector<Case> cases = {
      {"18446744073709551616", "18446744073709551616"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890123", "123456789012345678901234567890123"},
      {"1.0", "1.0"},
      {"1E3", "1E3"},
      {"-0", "-0"},
      {"0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827"},
      {R"("caf\u00e9 \"q\"")", R"("caf\u00e9 \"q\"")"},
      {R"( [ 1 , {"a" : 18446744073709551617} ] )", R"([1,{"a":18446744073709551617}])"},
  };
  FakeBridge bridge(replying(json{{"ok", true}, {"summary", "s"}}));
  for (const auto& c : cases) {
    // The call has its id at the end and the ping has it at the start with a blank before the
    // colon, so finding the id must not depend on its place or spacing.
    std::string call = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"focus","arguments":{}},"id":)" + c.id + "}";
    std::string ping = R"({"id" :)" + c.id + R"(, "method":"ping"})";
    Served r = run_server(std::string(INIT) + "\n" + call + "\n" + ping + "\n", bridge.port());
    ASSERT_EQ(r.lines.size(), 3u) << c.id;
    // The bridge's reply travels as text inside the result, which is why its quotes are escaped
    // here.
    EXPECT_EQ(r.lines[1], R"({"id":)" + c.echoed +
                              R"(,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"summary\":\"s\"}","type":"text"}],"isError":false}})")
        << c.id;
    EXPECT_EQ(r.lines[2], R"({"id":)" + c.echoed + R"(,"jsonrpc":"2.0","result":{}})") << c.id;
  }
  // An escaped key is the same member, and of two the last one counts, as
  // for the reader; errors carry the id as written too.
  Served r = run_server(R"({"\u0069d":18446744073709551616,"method":"ping"})" "\n"
                        R"({"id":1,"id":98765432109876543210,"method":"nope"})" "\n",
                        closed_port());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(r.lines[1],
            R"({"error":{"code":-32602,"message":"missing _meta[\"io.modelcontextprotocol/protocolVersion\"], or open with initialize"},"id":98765432109876543210,"jsonrpc":"2.0"})");
}

// A request whose handling throws (here its relay, before anything is sent)
// gets its one answer, an internal error under its id as written, on the
// plain and the general path alike; a notification gets none; and the
// requests after it are served.
TEST(McpServer, ARequestWhoseHandlingThrowsIsAnsweredAndTheNextIsServed) {
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> id;  // as it must come back; none for no answer
  };
  const std::vector<Case> cases = {
      {"plain call", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"explode","arguments":{}}})", "7"},
      {"general call, id beyond 64 bits",
       R"({"id" : 18446744073709551616,"method":"tools/call","params":{"name":"explode","_meta":{}}})",
       "18446744073709551616"},
      {"stateless call",
       std::string(R"({"id":"s-1","method":"tools/call","params":{"name":"explode",)") + STATELESS_META + "}}",
       R"("s-1")"},
      {"permission question",
       R"({"id":[1],"method":"tools/call","params":{"name":"permission_prompt","arguments":{"tool_name":"explode","input":{}}}})",
       "[1]"},
      {"notification", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"explode"}})", std::nullopt},
  };
  // These follow the failing request in every case. The call shows that the relay still works
  // afterwards, the ping that the loop does.
  const std::string next_call = R"({"id":8,"method":"tools/call","params":{"name":"focus"}})";
  const std::string next_ping = R"({"id":9,"method":"ping"})";
  for (const auto& c : cases) {
    // A new bridge for each case, so the request count below belongs to that case alone.
    FakeBridge bridge(replying(json{{"ok", true}, {"summary", "Focused."}}));
    Served r = run_server(std::string(INIT) + "\n" + c.request + "\n" + next_call + "\n" + next_ping + "\n",
                          bridge.port(), [](const std::string& line) {
                            // The relayed line holds the word either as the tool's name or, for
                            // the permission question, inside its arguments. Throwing here keeps
                            // that line from being sent, so the bridge must never see it.
                            if (line.find("explode") != std::string::npos) throw std::runtime_error("relay broke");
                          });
    // The replies after the one to initialize. These two are expected in every case; the error
    // goes in front of them when the request had an id.
    std::vector<std::string> expected = {
        R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"summary\":\"Focused.\"}","type":"text"}],"isError":false}})",
        R"({"id":9,"jsonrpc":"2.0","result":{}})"};
    if (c.id)
      expected.insert(expected.begin(),
                      R"({"error":{"code":-32603,"message":"internal error: relay broke"},"id":)" + *c.id + R"(,"jsonrpc":"2.0"})");
    EXPECT_EQ(r.code, 0) << c.name;
    // The extra one is the reply to initialize: four lines for a request with an id, three for the
    // notification.
    ASSERT_EQ(r.lines.size(), 1 + expected.size()) << c.name;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.lines[1 + i], expected[i]) << c.name;
    // A count of one covers both sides: nothing was sent for the failed request, and the call
    // after it arrived.
    ASSERT_EQ(bridge.requests().size(), 1u) << c.name;
    EXPECT_EQ(bridge.requests()[0]["name"], "focus") << c.name;
  }
}

// The byte 0xff never occurs in UTF-8. Unlike a line that is merely bad JSON, it ends the whole
// run: the first ping is answered, the second gets no reply, and the third, though valid, is not
// served. The exit code is still 0.
TEST(McpServer, InvalidUtf8EndsTheServerWithOneLineOnStandardError) {
  Served r = run_server("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"p\xffing\"}\n{\"id\":3,\"method\":\"ping\"}\n",
                     closed_port());
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(split_lines(r.err).size(), 1u);
  EXPECT_NE(r.err.find("UTF-8"), std::string::npos);
}

TEST(McpServer, FailedOutputEndsTheLoop) {
  std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  // A stream without a buffer is in a failed state from the start, so the reply to the first ping
  // can't be written.
  std::ostream out(nullptr);  // every write fails
  std::ostringstream err;
  EXPECT_EQ(run_mcp_server({"--port", "1", "--token", "t"}, in, out, err), 0);
  // Reading on from the same stream shows how far the server got. This depends on the server
  // taking one line at a time from its input; reading ahead would break the check even if the loop
  // ended correctly.
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, R"({"id":2,"method":"ping"})") << "the second line was never read";
}

// The same list is asked for once in the classic and once in the stateless form. Both must hold
// the page's tools first and the server's own permission tool last.
TEST(McpServer, ToolListAppendsThePermissionToolInBothForms) {
  FakeBridge bridge([](const json& request) -> std::optional<std::string> {
    if (request["method"] == "list") return R"({"ok":true,"tools":[{"name":"get_design","title":"Get design"}]})";
    return R"({"ok":false,"summary":"no"})";
  });
  Served r = run_server(std::string(INIT) + "\n" + R"({"id":2,"method":"tools/list"})" + "\n" +
                         R"({"id":3,"method":"tools/list","params":{)" + STATELESS_META + "}}\n",
                     bridge.port());
  ASSERT_EQ(r.lines.size(), 3u);
  // The closing brace is left off so that each reply can go on with its own members. The stateless
  // form also needs members before "tools", so there `substr(1)` drops the opening brace and the
  // rest is set in at its sorted place.
  const std::string tools = std::string(R"({"tools":[{"name":"get_design","title":"Get design"},)") + PERMISSION_TOOL + "]";
  EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":)" + tools + "}}");
  EXPECT_EQ(r.lines[2],
            R"({"id":3,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"brimvale","title":"Brimvale","version":")" BRIMVALE_VERSION R"("}},"cacheScope":"private","resultType":"complete",)" +
                tools.substr(1) + R"(,"ttlMs":0}})");
  auto requests = bridge.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both forms ask the page in the same way; the client's `_meta` is not passed on.
  for (const auto& request : requests) EXPECT_EQ(request, json::parse(R"({"method":"list","token":"tok"})"));
  EXPECT_EQ(bridge.connections(), 1) << "one connection for every call";
}

// A refusal's own summary becomes the error message. A reply that has no list of tools, or isn't
// an object at all, gets a fixed message, and so does one whose summary is a number.
TEST(McpServer, ToolListFailuresBecomeInternalErrors) {
  struct Case {
    std::string reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"ok":false,"summary":"refused: wrong token"})", "refused: wrong token"},
      {R"({"ok":true})", "the editor did not list its tools"},
      {R"({"ok":true,"tools":{"a":1},"summary":7})", "the editor did not list its tools"},
      {R"([1,2])", "the editor did not list its tools"},
  };
  for (const auto& c : cases) {
    FakeBridge bridge([&](const json&) { return std::optional<std::string>(c.reply); });
    Served r = run_server(std::string(INIT) + "\n" + R"({"id":2,"method":"tools/list"})", bridge.port());
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1], R"({"error":{"code":-32603,"message":")" + c.message + R"("},"id":2,"jsonrpc":"2.0"})");
  }
  // Nothing is listening here, so the message comes from the server's side of the bridge and not
  // from a reply.
  Served r = run_server(std::string(INIT) + "\n" + R"({"id":2,"method":"tools/list"})", closed_port());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1],
            R"({"error":{"code":-32603,"message":"Brimvale is not running, or its window is closed"},"id":2,"jsonrpc":"2.0"})");
}

// A call succeeds only if the reply has `ok` as the boolean true; the text "true", the number 1, a
// missing member and a reply that is no object all count as errors. The reply is handed to the
// client in full either way.
TEST(McpServer, ToolCallMapsOkToIsError) {
  struct Case {
    std::string reply;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {R"({"summary":"Made it.","ok":true,"id":"n12"})", false},
      {R"({"ok":false,"summary":"No element n9."})", true},
      {R"({"summary":"no ok at all"})", true},
      {R"({"ok":"true","summary":"ok as a text"})", true},
      {R"({"ok":1})", true},
      {R"("just text")", true},
  };
  for (const auto& c : cases) {
    FakeBridge bridge([&](const json&) { return std::optional<std::string>(c.reply); });
    Served r = run_server(std::string(INIT) + "\n" +
                           R"({"id":2,"method":"tools/call","params":{"name":"get_element","arguments":{"id":"n12"}}})",
                       bridge.port());
    ASSERT_EQ(r.lines.size(), 2u);
    // Built in two steps: parse and dump puts the reply into compact, sorted form, so the first
    // case starts with "id", and the outer `json` makes a string value of it. Dumping that below
    // adds the quotes and escapes of a string inside JSON.
    json text = json(json::parse(c.reply).dump());
    EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)" + text.dump() +
                              R"(,"type":"text"}],"isError":)" + (c.is_error ? "true" : "false") + "}}");
    ASSERT_EQ(bridge.requests().size(), 1u);
    // The page gets the tool's name and arguments with the server's token, but not the client's
    // id.
    EXPECT_EQ(bridge.requests()[0],
              json::parse(R"({"arguments":{"id":"n12"},"method":"call","name":"get_element","token":"tok"})"));
  }
}

// Null and missing arguments both reach the page as an empty object. In the third call a "token"
// among the arguments stays nested there and doesn't replace the server's own.
TEST(McpServer, ToolCallArgumentsAndBridgeFailure) {
  FakeBridge bridge(replying(json{{"ok", true}, {"summary", "s"}}));
  Served r = run_server(std::string(INIT) + "\n" +
                         R"({"id":2,"method":"tools/call","params":{"name":"get_design","arguments":null}})" + "\n" +
                         R"({"id":3,"method":"tools/call","params":{"name":"undo"}})" + "\n" +
                         R"({"id":4,"method":"tools/call","params":{"name":"no_such_tool","arguments":{"token":"x","id":5}}})" + "\n",
                     bridge.port());
  ASSERT_EQ(r.lines.size(), 4u);
  auto requests = bridge.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], json::parse(R"({"arguments":{},"method":"call","name":"get_design","token":"tok"})"));
  EXPECT_EQ(requests[1], json::parse(R"({"arguments":{},"method":"call","name":"undo","token":"tok"})"));
  // Unknown names go to the page, which answers them itself.
  EXPECT_EQ(requests[2], json::parse(R"({"arguments":{"id":5,"token":"x"},"method":"call","name":"no_such_tool","token":"tok"})"));

  // With the application gone, a tool call still gets a result, marked `isError`, whereas listing
  // the tools gets a protocol error in the same situation.
  Served down = run_server(std::string(INIT) + "\n" + R"({"id":2,"method":"tools/call","params":{"name":"undo"}})",
                        closed_port());
  ASSERT_EQ(down.lines.size(), 2u);
  EXPECT_EQ(down.lines[1],
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":false,\"summary\":\"Brimvale is not running, or its window is closed\"}","type":"text"}],"isError":true}})");
}

// Permission is given only for the exact text "allow"; any other reply, a relay failure or a
// closed application comes out as a denial with a message. An allowed request gets its own input
// back as `updatedInput`, or an empty object if it had none. A message that isn't a text is
// replaced by the standard one.
TEST(McpServer, PermissionPromptAllowAndDenyShapes) {
  struct Case {
    const char* name;
    std::string arguments;
    std::optional<std::string> reply;  // nullopt: the app is not running
    std::string text;
  };
  const std::vector<Case> cases = {
      {"allow with input", R"({"tool_name":"Bash","input":{"command":"ls"}})", R"({"behavior":"allow"})",
       R"({"behavior":"allow","updatedInput":{"command":"ls"}})"},
      {"allow without input", R"({"tool_name":"Bash"})", R"({"behavior":"allow","message":"x"})",
       R"({"behavior":"allow","updatedInput":{}})"},
      {"deny with message", R"({"tool_name":"Bash","input":{}})", R"({"behavior":"deny","message":"The request expired."})",
       R"({"behavior":"deny","message":"The request expired."})"},
      {"deny bare", R"({"tool_name":"Bash","input":{}})", R"({"behavior":"deny"})",
       R"({"behavior":"deny","message":"The person denied this."})"},
      {"message not a text", R"({"tool_name":"Bash","input":{}})", R"({"behavior":"deny","message":5,"summary":"s"})",
       R"({"behavior":"deny","message":"The person denied this."})"},
      {"allow in another case", R"({"tool_name":"Bash","input":{}})", R"({"behavior":"Allow"})",
       R"({"behavior":"deny","message":"The person denied this."})"},
      {"relay failure", R"({"tool_name":"Bash","input":{}})", R"({"ok":false,"summary":"Brimvale did not answer \u2014 is its window open on the dashboard or a project?"})",
       "{\"behavior\":\"deny\",\"message\":\"Brimvale did not answer \u2014 is its window open on the dashboard or a project?\"}"},
      {"not running", R"({"tool_name":"Bash","input":{}})", std::nullopt,
       R"({"behavior":"deny","message":"Brimvale is not running, or its window is closed"})"},
  };
  for (const auto& c : cases) {
    // Handing back `c.reply` would close the connection when it is nullopt, but that case is
    // pointed at a closed port below and never gets here.
    FakeBridge bridge([&](const json&) { return c.reply; });
    std::string call = R"({"id":2,"method":"tools/call","params":{"name":"permission_prompt","arguments":)" + c.arguments + "}}";
    Served r = run_server(std::string(INIT) + "\n" + call, c.reply ? bridge.port() : closed_port());
    ASSERT_EQ(r.lines.size(), 2u) << c.name;
    // The result has no `isError` member, for a denial as well: the decision is in the text, which
    // is itself JSON in a string.
    EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)" + json(c.text).dump() +
                              R"(,"type":"text"}]}})")
        << c.name;
    if (c.reply) {
      ASSERT_EQ(bridge.requests().size(), 1u);
      // The question goes over as a method of its own with the arguments unchanged, and the name
      // of the permission tool is not sent along.
      json expected = {{"arguments", json::parse(c.arguments)}, {"method", "permission"}, {"token", "tok"}};
      EXPECT_EQ(bridge.requests()[0], expected);
    }
  }
}

// No initialize is sent, so each request carries the version in its own `_meta`, and the first
// output line already answers the first request.
TEST(McpServer, StatelessCallAndDiscoverWithoutInitialize) {
  FakeBridge bridge(replying(json{{"ok", true}, {"summary", "Focused."}}));
  std::string meta = STATELESS_META;
  Served r = run_server(R"({"id":1,"method":"server/discover","params":{)" + meta + "}}\n" +
                         R"({"id":2,"method":"tools/call","params":{"name":"focus","arguments":{"id":"n1"},)" + meta + "}}\n",
                     bridge.port());
  ASSERT_EQ(r.lines.size(), 2u);
  json discover = json::parse(r.lines[0]);
  EXPECT_EQ(r.lines[0], discover.dump());
  // Discover names the stateless version alone, while the refusal of an unsupported version lists
  // the classic ones as well.
  EXPECT_EQ(discover["result"]["supportedVersions"], json::array({"2026-07-28"}));
  EXPECT_EQ(discover["result"]["capabilities"], json::parse(R"({"tools":{}})"));
  EXPECT_EQ(discover["result"]["instructions"], std::string(mcp_instructions()));
  EXPECT_EQ(discover["result"]["resultType"], "complete");
  EXPECT_EQ(discover["result"]["ttlMs"], 0);
  EXPECT_EQ(discover["result"]["cacheScope"], "private");
  EXPECT_EQ(discover["result"]["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "brimvale");
  // Compared with the classic reply to the same call, this one gains `_meta` and `resultType`;
  // content and `isError` are the same.
  EXPECT_EQ(r.lines[1],
            R"({"id":2,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"brimvale","title":"Brimvale","version":")" BRIMVALE_VERSION R"("}},"content":[{"text":"{\"ok\":true,\"summary\":\"Focused.\"}","type":"text"}],"isError":false,"resultType":"complete"}})");
}

// The line is over 300000 bytes, so it is unlikely to fit any single read. The limit on line
// length is left at its default, which has to be larger than this.
TEST(McpServer, ALongLineIsReadWhole) {
  FakeBridge bridge(replying(json{{"ok", true}}));
  const std::string pad(300000, 'x');
  Served r = run_server(std::string(INIT) + "\n" +
                            R"({"id":2,"method":"tools/call","params":{"name":"add_elements","arguments":{"pad":")" + pad +
                            "\"}}}\n",
                        bridge.port());
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1], R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true}","type":"text"}],"isError":false}})");
  ASSERT_EQ(bridge.requests().size(), 1u);
  EXPECT_EQ(bridge.requests()[0]["arguments"]["pad"], pad);
}

// Calls in the plain form are relayed and answered without reading them into
// values; they must still write the very bytes of the general path, to the
// page and to the client. The same calls with an empty `_meta` beside them
// (which changes nothing in what they mean) take the general path.
TEST(McpServer, PlainToolCallsWriteWhatTheGeneralPathWrites) {
  // Each entry is the inside of a params object without braces, so a `_meta` member can be added
  // behind it. They vary what a rewrite of the bytes could get wrong: blanks, member order,
  // escapes, repeated names, fractions, -0 and raw UTF-8.
  const std::vector<std::string> calls = {
      R"("name":"get_element","arguments":{"seq":3})",
      R"("arguments": { "z" : [1, {"b":true,"a":null}], "a" : "x\/y" } , "name" : "move_element")",
      R"("name":"focus")",
      R"("name":"focus","arguments":null)",
      R"("name":"add_elements","arguments":{"x":1.5})",
      R"("name":"caf\u00e9","arguments":{})",
      R"("name":"n","arguments":{"a":1,"a":2})",
      R"("name":"n","arguments":{"b":-0,"a":"\u00e9"})",
      "\"name\":\"n\",\"arguments\":{\"s\":\"\xc3\xa9 \\\" \\\\ \\n\",\"\xc3\xa9\":1,\"z\":[]}",
  };
  const std::vector<std::string> ids = {"2", R"("x-1")", "-5"};
  // What the page sends back, again with odd spacing, order, repeats and escapes, and including
  // values that aren't objects.
  const std::vector<std::string> replies = {
      R"({"ok":true,"seq":3,"summary":"Done."})",
      R"({"summary":"Moved.", "ok" : true})",
      R"({"ok":false,"summary":"No \"n9\".\n\\"})",
      R"({"ok":true,"x":1.5})",
      R"({"ok":true,"ok":false})",
      R"("just text")",
      R"({"ok":"true"})",
      "[1,2]",
      "{\"ok\":true,\"summary\":\"\xe2\x82\xac \\/\"}",
  };
  // Writes one call for each pair of call and reply, 9 times 9, or 81, after the initialize line.
  // The two inputs are the same apart from the empty `_meta`.
  auto input = [&](bool general) {
    std::string text = std::string(INIT) + "\n";
    for (std::size_t c = 0; c < calls.size(); ++c) {
      for (std::size_t r = 0; r < replies.size(); ++r) {
        // The ids take turns by the sum of both indexes, so a given call is sent under a text, a
        // positive and a negative id.
        text += R"({"jsonrpc":"2.0","id":)" + ids[(c + r) % ids.size()] + R"(,"method":"tools/call","params":{)" +
                calls[c] + (general ? R"(,"_meta":{})" : "") + "}}\n";
      }
    }
    return text;
  };
  // Runs one of the inputs against a new bridge and returns the client's lines; the lines the page
  // received go to `to_page` as raw text, because parsed values would hide a difference in bytes.
  auto serve = [&](bool general, std::vector<std::string>& to_page) {
    // Picks the replies in turn, which matches the inner loop of `input` as long as every call is
    // relayed exactly once. It is declared before the bridge, so the thread using it has been
    // joined by the time it goes.
    std::size_t next = 0;
    FakeBridge bridge([&](const json&) { return std::optional<std::string>(replies[next++ % replies.size()]); });
    Served r = run_server(input(general), bridge.port());
    to_page = bridge.lines();
    return r.lines;
  };
  std::vector<std::string> plain_to_page, general_to_page;
  const std::vector<std::string> plain = serve(false, plain_to_page);
  const std::vector<std::string> general = serve(true, general_to_page);
  // One reply to initialize and 81 to the calls. The page's lines further down have no such extra
  // one.
  ASSERT_EQ(plain.size(), 1 + calls.size() * replies.size());
  ASSERT_EQ(general.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], general[i]) << "reply " << i;
  ASSERT_EQ(plain_to_page.size(), calls.size() * replies.size());
  ASSERT_EQ(general_to_page.size(), plain_to_page.size());
  for (std::size_t i = 0; i < plain_to_page.size(); ++i) EXPECT_EQ(plain_to_page[i], general_to_page[i]) << "request " << i;
  // One of them in full, so both paths agreeing on a wrong form would show.
  EXPECT_EQ(plain_to_page[replies.size()],
            R"({"arguments":{"a":"x/y","z":[1,{"a":null,"b":true}]},"method":"call","name":"move_element","token":"tok"})");
  // Index 11 skips the initialize reply, the nine of the first call and one more, giving the
  // second call with the second reply. Its id is number (1 + 1) % 3 = 2 in the list, which is -5.
  EXPECT_EQ(plain[1 + replies.size() + 1],
            R"({"id":-5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true,\"summary\":\"Moved.\"}","type":"text"}],"isError":false}})");
}

namespace {

// Standard input made as it is read: `count` bytes of `fill`, then `tail`; nothing of it is stored whole.
class MadeInput : public std::streambuf {
 public:
  MadeInput(std::size_t count, char fill, std::string tail) : left_(count), tail_(std::move(tail)) {
    // One block of 64 KiB is handed out again and again, so 64 MiB of input costs 1024 refills and
    // no more memory than this.
    chunk_.assign(64 * 1024, fill);
  }

 protected:
  // Called by the stream when the current block is used up. It offers the fill first, then the
  // tail once, then the end of input.
  int_type underflow() override {
    if (left_ > 0) {
      // The last block may be shorter, when `count` is no multiple of the block size.
      std::size_t n = std::min(left_, chunk_.size());
      left_ -= n;
      setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
    } else if (!tail_done_ && !tail_.empty()) {
      // Marks the tail as given out, or it would be repeated without end. An empty tail never gets
      // here, since there would be no first character to return below.
      tail_done_ = true;
      setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
    } else {
      return traits_type::eof();
    }
    // Returns the next character without consuming it, as `underflow` must. The conversion keeps a
    // byte such as 0xff from being taken for the end of input.
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Bytes of fill still to be handed out.
  std::size_t left_;
  std::string chunk_;
  std::string tail_;
  bool tail_done_ = false;
};

// Like `run_server`, but it takes a stream buffer, so the input can be made while it is read, and
// it sets the line limit. The port is closed, because a ping and a refused line need no bridge.
Served run_limited(std::streambuf& input, std::size_t max_line) {
  std::istream in(&input);
  std::ostringstream out, err;
  McpOptions options;
  options.max_line = max_line;
  Served r;
  r.code = run_mcp_server({"--port", std::to_string(closed_port()), "--token", "tok"}, in, out, err, options);
  r.lines = split_lines(out.str());
  r.err = err.str();
  return r;
}

// The message names the limit, so this text fits only runs with a `max_line` of 64. The id is null
// because a refused line is never parsed.
const std::string TOO_LONG_64 =
    R"({"error":{"code":-32600,"message":"message too long: a line may hold at most 64 bytes"},"id":null,"jsonrpc":"2.0"})";
const std::string PONG_1 = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// A ping request padded with blanks to exactly `size` bytes.
std::string ping_of_size(std::size_t size) {
  std::string line = R"({"id":1,"method":"ping"})";
  // The blanks go in after the opening brace, where JSON allows them. The request is 24 bytes
  // long, so a size of 64 adds 40; `size` must be at least 24, or the unsigned subtraction wraps
  // around.
  line.insert(1, size - line.size(), ' ');
  return line;
}

}  // namespace

// The limit counts the bytes of the line without its line feed or a carriage return before it, so
// 64 bytes followed by "\r\n" still pass. A line that is too long is refused once, skipped up to
// its line feed, and judged by length before content: 200 open brackets give this error and not a
// parse error. It is also refused when the input ends without a line feed.
TEST(McpServer, ALineOverTheLimitIsRefusedWithANullIdAndTheNextIsServed) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"at the limit", ping_of_size(64) + "\n", {PONG_1}},
      {"at the limit, with a carriage return", ping_of_size(64) + "\r\n", {PONG_1}},
      {"one byte over", ping_of_size(65) + "\n" + ping + "\n", {TOO_LONG_64, PONG_1}},
      {"one byte over, with a carriage return", ping_of_size(65) + "\r\n" + ping + "\n", {TOO_LONG_64, PONG_1}},
      {"over, and not JSON either", std::string(200, '[') + "\n" + ping + "\n", {TOO_LONG_64, PONG_1}},
      {"two in a row", std::string(100, 'x') + "\n" + std::string(65, 'y') + "\n" + ping + "\n",
       {TOO_LONG_64, TOO_LONG_64, PONG_1}},
      {"the last line, without a line feed", ping + "\n" + std::string(100, 'x'), {PONG_1, TOO_LONG_64}},
  };
  for (const Case& c : cases) {
    std::stringbuf input(c.input);
    Served r = run_limited(input, 64);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.lines, c.expected) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(McpServer, AHugeLineIsDroppedAsItArrives) {
  // 64 MiB with no line feed: kept whole, it would need that much memory and more.
  MadeInput input(64u << 20, '{', "\n{\"id\":1,\"method\":\"ping\"}\n");
  // The line is 16384 times the limit and must still give a single refusal. The tail's first line
  // feed ends it, and the ping behind that is served as usual.
  Served r = run_limited(input, 4096);
  ASSERT_EQ(r.lines.size(), 2u);
  // The code is checked and not the whole text, because the message names the limit, which is 4096
  // here.
  EXPECT_EQ(json::parse(r.lines[0])["error"]["code"], -32600);
  EXPECT_TRUE(json::parse(r.lines[0])["id"].is_null());
  EXPECT_EQ(r.lines[1], PONG_1);
}
