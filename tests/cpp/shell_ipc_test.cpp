// Page messages from the web view: only our page API (it carries the run's
// nonce) on the app's own origin is answered; host commands follow the access
// rules; unknown commands reject with a text instead of hanging the page.
#include <gtest/gtest.h>

#include "core/context.h"
#include "host/ipc.h"
#include "core/page_api.h"
#include "shell_fakes.h"

namespace brimvale {
namespace {

using nlohmann::json;
using testing::FakeApp;

// The tests hand raw message text to host::route_page_message as a page would send it, and collect
// the scripts meant to run in the page. A message without the right nonce or a usable id yields no
// script; the others tried here yield exactly one, which settles the page's call by id. The
// message helper builds the JSON envelope, and route supplies an echo handler unless a test brings
// its own. The later tests check the access rules, the application context and wildcard matching
// directly.
const std::string NONCE = "n0nce";
const std::string PAGE = "brimvale://localhost/dashboard.html";

struct Routed {
  std::vector<std::string> scripts;
  bool handler_called = false;
};

Routed route(const std::string& text, const std::string& page = PAGE,
             host::CommandHandler handler = nullptr) {
  // The context keeps a pointer to its table, so the table must live at least as long; both are
  // static and the table is built first.
  static const AssetTable empty(std::span<const AssetEntry>{});
  static const AppContext context = build_context(empty);
  FakeApp app;
  Routed routed;
  if (!handler) {
    // The lambda writes to a local by reference, so a call has to be answered before route
    // returns; echo resolves inside the handler.
    handler = [&](host::Application&, host::CommandCall& call) {
      // This is set before the name is checked, so it records that any command got this far, not
      // just echo.
      routed.handler_called = true;
      // Declining leaves the name to the router, which turns "nope" into a "not found" rejection.
      if (call.name != "echo") return false;
      call.answer.resolve(call.args);
      return true;
    };
  }
  host::route_page_message(app, context, handler, app.window, page, NONCE, text,
                           [&](std::string s) { routed.scripts.push_back(std::move(s)); });
  return routed;
}

std::string message(const json& id, const std::string& cmd, const json& args, const std::string& nonce = NONCE) {
  // The id is taken as JSON rather than a number so that tests can also send a string or a
  // negative one.
  return json{{"id", id}, {"cmd", cmd}, {"args", args}, {"nonce", nonce}}.dump();
}

TEST(PageMessages, ACommandIsAnsweredOnceThroughTheSettleScript) {
  Routed r = route(message(5, "echo", {{"x", "</script>"}}));
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.scripts[0], host::settle_script(5, true, json{{"x", "</script>"}}));
  // The comparison above uses settle_script on both sides and would miss a change in its format;
  // this literal pins the call's shape.
  EXPECT_NE(r.scripts[0].find("settle(5, true, "), std::string::npos);
}

TEST(PageMessages, RejectionsReachThePageAsPlainText) {
  struct Case {
    std::string text;
    std::string page;
    std::string contains;
  } cases[] = {
      {message(1, "nope", json::object()), PAGE, "command nope not found"},
      {message(2, "echo", "not an object"), PAGE, "must be an object"},
      {message(3, "echo", json::object()), "https://evil.example/", "not one of Brimvale's own"},
      {message(4, "plugin:window|close", json::object()), PAGE, "not allowed"},
      {message(5, "plugin:webview|create_webview_window", json::object()), PAGE, "not allowed"},
      {message(6, "plugin:updater|check", json::object()), PAGE, "not allowed"},
      {message(7, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}), PAGE, "Not allowed to open"},
      {message(8, "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}), PAGE, "Not allowed to open"},
      {message(9, "plugin:opener|open_url", json::object()), PAGE, "`url`"},
  };
  for (const auto& c : cases) {
    Routed r = route(c.text, c.page);
    ASSERT_EQ(r.scripts.size(), 1u) << c.text;
    // A false success flag followed directly by a quote shows that the page gets a plain string,
    // not an object.
    EXPECT_NE(r.scripts[0].find(", false, \""), std::string::npos) << r.scripts[0];
    EXPECT_NE(r.scripts[0].find(c.contains), std::string::npos) << r.scripts[0];
  }
}

TEST(PageMessages, MessagesWithoutOurNonceOrAnIdGetNoAnswer) {
  // The first three texts carry a wrong, empty or absent nonce. The next two have the right nonce
  // but -1 or "1" as id, so no pending call could be settled. The rest are broken JSON, an array
  // and an empty text, none of which may throw out of the router.
  for (const std::string& text :
       {message(1, "echo", json::object(), "forged"), message(1, "echo", json::object(), ""),
        json{{"id", 1}, {"cmd", "echo"}}.dump(), message(-1, "echo", json::object()),
        message("1", "echo", json::object()), std::string("{not json"), std::string("[1,2]"),
        std::string("")}) {
    Routed r = route(text);
    EXPECT_TRUE(r.scripts.empty()) << text;
    // Silence alone is not enough: the command must not have run either.
    EXPECT_FALSE(r.handler_called) << text;
  }
}

TEST(PageMessages, AThrowingHandlerStillAnswers) {
  // The router has to catch the exception and pass its text on; otherwise the page's call would
  // stay pending.
  Routed r = route(message(3, "boom", json::object()), PAGE,
                   [](host::Application&, host::CommandCall&) -> bool { throw std::runtime_error("bad state"); });
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_NE(r.scripts[0].find("bad state"), std::string::npos);
}

TEST(PageMessages, HostCommandsInTheTableAnswer) {
  // The echo handler declines this name, so the answer comes from the host's own commands.
  Routed r = route(message(2, "plugin:app|version", json::object()));
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.scripts[0], host::settle_script(2, true, BRIMVALE_VERSION));
}

TEST(AccessRules, OpenerScopeAndWindowPatterns) {
  AssetTable empty(std::span<const AssetEntry>{});
  AppContext context = build_context(empty);
  for (const char* url : {"https://example.com/a", "http://127.0.0.1:8787/", "mailto:a@b.c", "tel:+441234"})
    EXPECT_TRUE(context.access.opener_allows(url)) << url;
  // The app's own scheme is refused as well, and "HTTPS" fails because a bare scheme name without
  // a colon is no URL.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "brimvale://localhost/x", "ftp://x/", "HTTPS"})
    EXPECT_FALSE(context.access.opener_allows(url)) << url;
  // From this allowed call, the next two lines change one argument each, first the flag and then
  // the window label. The last line keeps both and changes the command.
  EXPECT_TRUE(context.access.allows("plugin:opener|open_url", "main", true));
  EXPECT_FALSE(context.access.allows("plugin:opener|open_url", "main", false));
  EXPECT_FALSE(context.access.allows("plugin:opener|open_url", "other", true));
  EXPECT_FALSE(context.access.allows("plugin:window|close", "main", true));
}

TEST(AppContextTest, IdentityAndWindow) {
  AssetTable empty(std::span<const AssetEntry>{});
  AppContext c = build_context(empty);
  EXPECT_EQ(c.product_name, "Brimvale");
  EXPECT_EQ(c.version, BRIMVALE_VERSION);
  EXPECT_EQ(c.identifier, "com.kestrovan.brimvale");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Brimvale");
  EXPECT_EQ(c.window.start_page, "dashboard.html");
  EXPECT_EQ(std::make_pair(c.window.width, c.window.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(c.window.min_width, c.window.min_height), std::make_pair(1024, 640));
  EXPECT_TRUE(c.window.centred);
  EXPECT_FALSE(c.window.host_file_drop);
  // 4096 bytes fit an icon of 32 by 32 pixels at four bytes each.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  EXPECT_EQ(c.assets, &empty);
}

TEST(WildcardMatch, Table) {
  EXPECT_TRUE(wildcard_match("main", "main"));
  // Without a star the whole text must match; a common prefix is not enough.
  EXPECT_FALSE(wildcard_match("main", "main2"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("ma*", "main"));
  EXPECT_TRUE(wildcard_match("*n", "main"));
  // The first star takes "a" and the second takes nothing.
  EXPECT_TRUE(wildcard_match("m*i*n", "main"));
  EXPECT_FALSE(wildcard_match("m*x", "main"));
}

}  // namespace
}  // namespace brimvale
