// The sign-in callback server on real loopback sockets: the exact bytes of
// every answer, which requests end the wait, the cancel counter, the slow
// client held to its deadline, and the overall limit.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oauth_fixture.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::callback_post;
using testing::send_request;
using testing::LiveWait;
using testing::read_to_end;
using testing::STATE;

// The answers as a browser receives them, written out in full here so that a
// change to any byte of the server's pages shows.
std::string page(const std::string& title, const std::string& text) {
  // The title appears in both the title tag and the heading. Both arguments are inserted without
  // escaping, so callers pass text that is already valid HTML.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         " \u2014 Brimvale</title><style>"
         "body{margin:0;height:100vh;display:grid;place-items:center;background:#111215;color:#e8e9ec;"
         "font:15px system-ui,-apple-system,'Segoe UI',sans-serif}"
         "div{text-align:center}h1{font-size:20px;font-weight:600;margin:0 0 8px}p{color:#9a9da6;margin:0}"
         "</style></head><body><div><h1>" +
         title + "</h1><p>" + text +
         "</p></div><script>setTimeout(function(){window.close()},1500)</script></body></html>";
}

std::string answer(const std::string& status, const std::string& body) {
  // Content-Length counts UTF-8 bytes, not characters: the dash in the page title adds three.
  // Counting characters would make the expected header too small.
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

const std::string SIGNED_IN =
    answer("200 OK", page("You\u2019re signed in", "You can close this tab and return to Brimvale."));
const std::string CANCELLED =
    answer("200 OK", page("Sign-in cancelled", "You can close this tab and return to Brimvale."));
const std::string EXPIRED =
    answer("400 Bad Request", page("This sign-in link has expired", "Start again from the Brimvale app."));
const std::string FAILED = answer("400 Bad Request", page("Sign-in failed", "Start again from the Brimvale app."));
const std::string NOT_FOUND = answer("404 Not Found", "Not found");

const std::string RIGHT = "state=" + STATE;

// One request sent to a fresh wait. An empty response means the connection is closed without an
// answer. When end is set it holds either the token or the error that the wait must return.
struct Case {
  const char* name;
  std::string request;
  std::string response;
  // The wait's result, or nullopt when the wait goes on after this request.
  std::optional<Result<std::string>> end;
};

std::string pad(std::size_t n) { return std::string(n, 'x'); }

// The rows follow the order in which a request is judged: method and path first (NOT_FOUND), then
// the whole state (EXPIRED), then an error field (CANCELLED), and last a token that is not empty
// (FAILED without one). Only the right state with an error or a usable token ends the wait, so a
// stray request cannot use up the sign-in.
std::vector<Case> cases() {
  // The state sits before the padding and the token after it. Cutting the body at 65,536 bytes
  // keeps the first and loses the second, so the answer is FAILED and not EXPIRED.
  const std::string big_tail = RIGHT + "&pad=" + pad(70000) + "&token=beyond-the-cap";
  // In the first token %2B decodes to a plus and the bare plus to a space. "POST /callback" is 14
  // characters, which is what replace(0, 14, ...) swaps out. "&token=abc" is 10, hence the size
  // plus 10. In the row with a late end of head, 28 bytes before the padding plus 65,520 make
  // 65,548, already past the cap before the blank line. With two lengths, the first covers only
  // the state, so the token is left unread and the answer is FAILED.
  return {
      {"right state and token", callback_post(RIGHT + "&token=tok%2Bone+two"), SIGNED_IN,
       Result<std::string>("tok+one two")},
      {"fields in any order", callback_post("token=abc&" + RIGHT), SIGNED_IN, Result<std::string>("abc")},
      {"wrong state", callback_post("state=ffffffffffffffffffffffffffffffff&token=abc"), EXPIRED, std::nullopt},
      {"state that is a prefix of the right one", callback_post("state=" + STATE.substr(0, 31) + "&token=abc"),
       EXPIRED, std::nullopt},
      {"state with a byte added", callback_post(RIGHT + "0&token=abc"), EXPIRED, std::nullopt},
      {"no state", callback_post("token=abc"), EXPIRED, std::nullopt},
      {"empty body", callback_post(""), EXPIRED, std::nullopt},
      {"right state and nothing else", callback_post(RIGHT), FAILED, std::nullopt},
      {"right state and an empty token", callback_post(RIGHT + "&token="), FAILED, std::nullopt},
      {"error posted", callback_post(RIGHT + "&error=Access+denied+by+you"), CANCELLED,
       Result<std::string>(Error{"Access denied by you"})},
      {"error wins over token", callback_post(RIGHT + "&token=abc&error=No"), CANCELLED,
       Result<std::string>(Error{"No"})},
      {"empty error", callback_post(RIGHT + "&error="), CANCELLED, Result<std::string>(Error{SIGN_IN_NO_REASON})},
      {"error of blanks", callback_post(RIGHT + "&error=+%20%09%E2%80%83"), CANCELLED,
       Result<std::string>(Error{SIGN_IN_NO_REASON})},
      {"long error is capped", callback_post(RIGHT + "&error=" + pad(5000)), CANCELLED,
       Result<std::string>(Error{pad(200) + "\u2026"})},
      {"GET to /callback", "GET /callback?" + RIGHT + "&token=abc HTTP/1.1\r\nHost: x\r\n\r\n", NOT_FOUND,
       std::nullopt},
      {"another path", callback_post(RIGHT + "&token=abc").replace(0, 14, "POST /callbacks"), NOT_FOUND,
       std::nullopt},
      {"a query after the path", callback_post(RIGHT + "&token=abc").replace(0, 14, "POST /callback?x=1"),
       NOT_FOUND, std::nullopt},
      {"lower-case method", callback_post(RIGHT + "&token=abc").replace(0, 4, "post"), NOT_FOUND, std::nullopt},
      {"not HTTP at all", "hello\r\n\r\n", NOT_FOUND, std::nullopt},
      {"head of 70,000 bytes without an end", "POST /callback HTTP/1.1\r\nX: " + pad(70000), "", std::nullopt},
      {"head that ends past 65,536 bytes",
       "POST /callback HTTP/1.1\r\nX: " + pad(65520) + "\r\nContent-Length: 3\r\n\r\nabc", "", std::nullopt},
      {"length of letters counts as no body",
       "POST /callback HTTP/1.1\r\nContent-Length: abc\r\n\r\n" + RIGHT + "&token=abc", EXPIRED, std::nullopt},
      {"negative length counts as no body",
       "POST /callback HTTP/1.1\r\nContent-Length: -5\r\n\r\n" + RIGHT + "&token=abc", EXPIRED, std::nullopt},
      {"length too large for 64 bits counts as no body",
       "POST /callback HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n" + RIGHT + "&token=abc", EXPIRED,
       std::nullopt},
      {"length with a plus sign and blanks, any case",
       "POST /callback HTTP/1.1\r\ncOnTeNt-LeNgTh:  +" + std::to_string(RIGHT.size() + 10) + " \r\n\r\n" + RIGHT +
           "&token=abc",
       SIGNED_IN, Result<std::string>("abc")},
      {"the first length counts",
       "POST /callback HTTP/1.1\r\nContent-Length: " + std::to_string(RIGHT.size()) +
           "\r\nContent-Length: 500\r\n\r\n" + RIGHT + "&token=abc",
       FAILED, std::nullopt},
      {"oversized body is read to 65,536 bytes only",
       "POST /callback HTTP/1.1\r\nContent-Length: " + std::to_string(big_tail.size()) + "\r\n\r\n" + big_tail, FAILED,
       std::nullopt},
  };
}

TEST(SignInCallback, AnswersEachRequestWithItsExactBytesAndEndsOnlyWhenItShould) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new wait for each row keeps an ended or half-used one from affecting the next.
    LiveWait wait;
    EXPECT_EQ(send_request(wait.port, c.request), c.response);
    if (c.end) {
      ASSERT_TRUE(wait.ended_within(2s));
      auto got = wait.get();
      ASSERT_EQ(got.ok(), c.end->ok());
      if (got.ok()) EXPECT_EQ(*got, c.end->value());
      else EXPECT_EQ(got.error(), c.end->error());
      continue;
    }
    // The wait goes on: a right post afterwards still signs in.
    EXPECT_FALSE(wait.ended_within(50ms));
    // Sent to the same port, so it also proves that the listener survived the refused request.
    EXPECT_EQ(send_request(wait.port, callback_post(RIGHT + "&token=after")), SIGNED_IN);
    ASSERT_TRUE(wait.ended_within(2s));
    auto got = wait.get();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, "after");
  }
}

TEST(SignInCallback, BodyCutShortByThePeerIsWhatArrived) {
  LiveWait wait;
  auto c = platform::connect_loopback(wait.port);
  ASSERT_TRUE(c.ok());
  std::string body = RIGHT + "&token=short";
  ASSERT_TRUE(platform::write_all(*c, "POST /callback HTTP/1.1\r\nContent-Length: 900\r\n\r\n" + body));
  // Closes only the sending side: the server sees the end of the body well before 900 bytes, while
  // this side can still read the answer.
  platform::shutdown_write(*c);
  EXPECT_EQ(read_to_end(*c), SIGNED_IN);
  ASSERT_TRUE(wait.ended_within(2s));
  EXPECT_EQ(*wait.get(), "short");
}

TEST(SignInCallback, BodyLargerThanTheCapIsNotWaitedFor) {
  // 65,536 bytes arrive of the 70,000 announced: the server has what it
  // reads and answers without waiting for the rest.
  LiveWait wait;
  // The token goes before the padding so that it lies inside the part that is read. The padding
  // then brings the body to exactly 65,536 bytes.
  std::string body = RIGHT + "&token=capped&pad=";
  body += pad(65536 - body.size());
  auto c = platform::connect_loopback(wait.port);
  ASSERT_TRUE(c.ok());
  // The remaining 4,464 announced bytes are never sent and the sending side stays open, so only
  // the cap can let the server answer.
  ASSERT_TRUE(platform::write_all(*c, "POST /callback HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + body));
  EXPECT_EQ(read_to_end(*c, 3000ms), SIGNED_IN);
  ASSERT_TRUE(wait.ended_within(2s));
  EXPECT_EQ(*wait.get(), "capped");
}

TEST(SignInCallback, ANewSignInOrACancelEndsTheEarlierWait) {
  {
    // The order matters: constructing the second wait advances the shared generation, which is
    // what cancels the first.
    LiveWait first;
    LiveWait second;  // takes the next generation, as a new sign-in does
    ASSERT_TRUE(first.ended_within(1s));
    EXPECT_EQ(first.get().error(), SIGN_IN_CANCELLED);
    // The new wait must not be ended by the same step that ended the old one.
    EXPECT_FALSE(second.ended_within(200ms));
    EXPECT_EQ(send_request(second.port, callback_post(RIGHT + "&token=second")), SIGNED_IN);
    ASSERT_TRUE(second.ended_within(2s));
    EXPECT_EQ(*second.get(), "second");
  }
  {
    LiveWait wait;
    SIGN_IN_GENERATION.fetch_add(1);  // social_sign_in_cancel
    ASSERT_TRUE(wait.ended_within(1s));
    EXPECT_EQ(wait.get().error(), SIGN_IN_CANCELLED);
  }
}

TEST(SignInCallback, AWaitingListenerIsClosedWhenTheWaitEnds) {
  LiveWait wait;
  std::uint16_t port = wait.port;
  SIGN_IN_GENERATION.fetch_add(1);
  ASSERT_TRUE(wait.ended_within(1s));
  (void)wait.get();
  // A socket that is still listening would complete this connection from its backlog even with
  // nobody accepting, so the failure shows that the listener is closed and not just idle.
  EXPECT_FALSE(platform::connect_loopback(port).ok());
}

// Sends one byte of a request every `every` until told to stop or the server
// closes; records when the connection ended and what was answered.
struct Trickler {
  // Connects on the caller's thread, so the connection is already queued when the constructor
  // returns and a client started later comes behind it. The thread starts last, once the socket
  // and start time it uses are set. It holds a pointer to this object, so the object must stay in
  // place until the thread is joined.
  Trickler(std::uint16_t port, std::chrono::milliseconds every) {
    auto c = platform::connect_loopback(port);
    EXPECT_TRUE(c.ok());
    socket = std::move(*c);
    started = std::chrono::steady_clock::now();
    thread = std::thread([this, every] {
      const std::string request = callback_post(RIGHT + "&token=slow");
      for (std::size_t i = 0; i < request.size() && !stop.load(); ++i) {
        if (!platform::write_all(socket, request.substr(i, 1))) break;
        // Does two jobs: it paces the bytes and notices the server. The socket turns readable on
        // an answer or on a close, and either one ends the sending early.
        if (platform::wait_readable(socket, every) == platform::Readiness::ready) break;
      }
      answered = read_to_end(socket, 1000ms);
      ended_after = std::chrono::steady_clock::now() - started;
      // Set last, after answered and ended_after are written. A test that has seen done as true
      // can therefore read those plain fields without a race.
      done.store(true);
    });
  }
  // Joining is required: destroying a running std::thread ends the program, and the thread still
  // uses the members. The stop flag is seen between bytes, so this can take one pause plus the
  // final read.
  ~Trickler() {
    stop.store(true);
    thread.join();
  }
  platform::Socket socket;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration ended_after{};
  std::string answered;
  std::atomic<bool> stop{false}, done{false};
  std::thread thread;
};

TEST(SignInCallback, ASlowClientEndsByItsDeadlineAndARightRequestAfterItSucceeds) {
  // A byte every 400 ms never trips the 2-second silence limit, even on a
  // busy machine; only the connection's own deadline (3 s) ends it.
  SignInLimits limits;
  limits.read_timeout = 2000ms;
  limits.connection_deadline = 3000ms;
  LiveWait wait(limits);
  Trickler slow(wait.port, 400ms);
  // Gives the server time to accept the slow client first; otherwise the fast request might be
  // served before it and the deadline would go untested.
  std::this_thread::sleep_for(200ms);
  // Queued behind the slow one: accepted once the slow one is dropped.
  std::string after;
  std::thread right([&] { after = send_request(wait.port, callback_post(RIGHT + "&token=fast"), 15s); });
  ASSERT_TRUE(wait.ended_within(14s)) << "the slow client held the wait";
  // The thread writes the answer string, so it must be joined before the string is read.
  right.join();
  EXPECT_EQ(after, SIGNED_IN);
  EXPECT_EQ(*wait.get(), "fast");
  while (!slow.done.load()) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(slow.answered, "") << "a dropped connection gets no answer";
  // Slightly under 3 seconds, because the client's clock and the server's deadline do not start at
  // the same instant.
  EXPECT_GE(slow.ended_after, 2800ms);
  // The request line alone is 25 bytes, about 10 seconds at this pace, so ending before 8 seconds
  // means that the request was cut off.
  EXPECT_LT(slow.ended_after, 8s) << "ended by the deadline, not by the end of the request";
}

TEST(SignInCallback, ACancelEndsTheWaitWhileASlowClientIsBeingRead) {
  LiveWait wait;
  Trickler slow(wait.port, 300ms);
  std::this_thread::sleep_for(600ms);  // the server is inside that connection now
  // The slow request is far from complete here, so ending within a second means that the
  // generation is checked during a read and not only between connections.
  SIGN_IN_GENERATION.fetch_add(1);
  ASSERT_TRUE(wait.ended_within(1s));
  EXPECT_EQ(wait.get().error(), SIGN_IN_CANCELLED);
}

TEST(SignInCallback, TheOverallLimitEndsTheWaitIdleOrWhileReading) {
  SignInLimits limits;
  limits.total_wait = 300ms;
  {
    LiveWait wait(limits);
    ASSERT_TRUE(wait.ended_within(2s));
    EXPECT_EQ(wait.get().error(), SIGN_IN_TIMED_OUT);
  }
  {
    // At 100 ms a byte the request line alone takes about 2.5 seconds, longer than the 2 seconds
    // allowed below. The overall limit therefore has to act in the middle of the request.
    limits.total_wait = 800ms;
    LiveWait wait(limits);
    Trickler slow(wait.port, 100ms);
    ASSERT_TRUE(wait.ended_within(2s));
    EXPECT_EQ(wait.get().error(), SIGN_IN_TIMED_OUT);
  }
}

TEST(SignInCallback, SilenceDropsAConnectionAndCostsTheWaitNothing) {
  SignInLimits limits;
  limits.read_timeout = 300ms;
  LiveWait wait(limits);
  auto silent = platform::connect_loopback(wait.port);
  ASSERT_TRUE(silent.ok());
  // Without the blank line the head is unfinished, so the server keeps reading until the 300 ms
  // silence limit drops the connection.
  ASSERT_TRUE(platform::write_all(*silent, "POST /callback HTTP/1.1\r\n"));
  EXPECT_EQ(read_to_end(*silent, 3000ms), "");
  EXPECT_EQ(send_request(wait.port, callback_post(RIGHT + "&token=next")), SIGNED_IN);
  ASSERT_TRUE(wait.ended_within(2s));
  EXPECT_EQ(*wait.get(), "next");
}

TEST(SignInCallback, FormFieldDecoding) {
  struct F {
    const char* body;
    const char* name;
    std::optional<std::string> want;
  };
  // The first field of a name wins, and the value starts after the first equals sign. A field
  // without one counts as absent, while "a=" is present and empty. Names are compared undecoded,
  // so "%61" does not match "a". Broken escapes stay as written, and bytes that are not valid
  // UTF-8 become U+FFFD.
  const F table[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"a&b=2", "a", std::nullopt},
      {"a=&b=2", "a", ""},
      {"x=1", "a", std::nullopt},
      {"", "a", std::nullopt},
      {"a=x=y", "a", "x=y"},
      {"a=one+two", "a", "one two"},
      {"a=%41%62%2b", "a", "Ab+"},
      {"a=100%", "a", "100%"},
      {"a=%4", "a", "%4"},
      {"a=%zz%4g", "a", "%zz%4g"},
      {"a=%E2%80%94", "a", "\u2014"},
      {"a=%FF", "a", "\uFFFD"},
      {"%61=1", "a", std::nullopt},
      {"a+b=1", "a b", std::nullopt},
  };
  for (const F& f : table) EXPECT_EQ(form_field(f.body, f.name), f.want) << f.body << " / " << f.name;
}

TEST(SignInCallback, ErrorTextIsCappedAndNeverBlank) {
  EXPECT_EQ(sign_in_error_text("Denied"), "Denied");
  // Blanks only matter when there is nothing else: text with any visible character is kept
  // untrimmed.
  EXPECT_EQ(sign_in_error_text("  Denied  "), "  Denied  ");
  EXPECT_EQ(sign_in_error_text(""), SIGN_IN_NO_REASON);
  EXPECT_EQ(sign_in_error_text(" \t\r\n\u00a0\u3000"), SIGN_IN_NO_REASON);
  // The limit counts characters, not bytes: four two-byte letters with a limit of 3 keep three and
  // gain an ellipsis. Text of exactly the limit, as in the next line, is left whole.
  EXPECT_EQ(sign_in_error_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
  EXPECT_EQ(sign_in_error_text("abc", 3), "abc");
  EXPECT_EQ(sign_in_error_text("<b>x</b>"), "<b>x</b>");  // the page sets it as text
}

}  // namespace
}  // namespace brimvale
