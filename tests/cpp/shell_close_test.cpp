// The close handshake: the first close request is held while the page's hook
// runs; a page that cannot take the script closes at once; the fallback is a
// timer on the event loop that closes the window after its delay.
#include <gtest/gtest.h>

#include <chrono>

#include "shell.h"
#include "shell_fakes.h"
#include "states.h"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::FakeWindow;

// Each fixture test drives handle_close_request with a fake window and application, then reads
// what they recorded: scripts, destroy count and timers. No time passes by itself; a fallback runs
// only when a test calls fire_timers. READY_TO_CLOSE is shared by the whole process, so the
// fixture clears it before and after each test; left set, it would let the next test's request
// pass unheld. The last test stands apart and covers the command-line flag for the fallback delay.
class CloseHandshake : public ::testing::Test {
 protected:
  void SetUp() override { READY_TO_CLOSE.store(false); }
  void TearDown() override { READY_TO_CLOSE.store(false); }

  // The handler writes its verdict into the event, so the event is returned for the caller to read
  // close_prevented.
  host::WindowEvent request(host::Window& window, std::chrono::milliseconds delay = limits::CLOSE_FALLBACK_DELAY) {
    host::WindowEvent event{host::WindowEventKind::close_requested};
    handle_close_request(app, window, event, delay);
    return event;
  }
  FakeApp app;
};

TEST_F(CloseHandshake, HoldsTheRequestHandsThePageTheScriptAndSetsTheFallback) {
  auto window = std::make_shared<FakeWindow>();
  EXPECT_TRUE(request(*window).close_prevented);
  ASSERT_EQ(window->scripts.size(), 1u);
  EXPECT_EQ(window->scripts[0], BEFORE_CLOSE);
  EXPECT_EQ(window->destroyed.load(), 0);
  EXPECT_FALSE(READY_TO_CLOSE.load());
  ASSERT_EQ(app.timers.size(), 1u);
  // No delay was passed, so this pins limits::CLOSE_FALLBACK_DELAY to four seconds.
  EXPECT_EQ(app.timers[0].first, 4000ms);
}

TEST_F(CloseHandshake, TheFallbackMarksClosableAndDestroysWhenItsTimerFires) {
  auto window = std::make_shared<FakeWindow>();
  request(*window, 250ms);
  ASSERT_EQ(app.timers.size(), 1u);
  EXPECT_EQ(app.timers[0].first, 250ms);
  EXPECT_EQ(window->destroyed.load(), 0);
  app.fire_timers();
  EXPECT_TRUE(READY_TO_CLOSE.load());
  EXPECT_EQ(window->destroyed.load(), 1);
}

TEST_F(CloseHandshake, AFallbackForAWindowThatIsGoneDoesNothing) {
  auto window = std::make_shared<FakeWindow>();
  request(*window);
  // The timer is still queued when the window goes. A fallback that kept the window alive with a
  // strong reference would mark it closable on firing and fail the check below.
  window.reset();
  app.fire_timers();
  EXPECT_FALSE(READY_TO_CLOSE.load());
}

TEST_F(CloseHandshake, EveryRequestBeforeTheCloseIsHeldAndAsksThePageAgain) {
  auto window = std::make_shared<FakeWindow>();
  for (int round = 0; round < 2; ++round) EXPECT_TRUE(request(*window).close_prevented) << round;
  EXPECT_EQ(window->scripts, (std::vector<std::string>{BEFORE_CLOSE, BEFORE_CLOSE}));
  EXPECT_EQ(window->destroyed.load(), 0);
  // Whichever fallback comes first closes; the later one finds the window going.
  EXPECT_EQ(app.timers.size(), 2u);
  app.fire_timers();
  // Both timers fire here, and the fake window outlives its destroy, so the count shows that a
  // fallback does not check whether an earlier one has already run.
  EXPECT_EQ(window->destroyed.load(), 2);
}

TEST_F(CloseHandshake, APageThatStaysOpenCancelsTheFallbacksSetBeforeButNotLaterOnes) {
  auto window = std::make_shared<FakeWindow>();
  request(*window);
  // stay_open is given no application, so the timer stays queued and still fires below; the
  // fallback itself has to notice that it was called off.
  stay_open();
  app.fire_timers();
  EXPECT_EQ(window->destroyed.load(), 0);
  EXPECT_FALSE(READY_TO_CLOSE.load());
  // The next close request asks the page again, with a fallback of its own.
  app.timers.clear();
  request(*window);
  app.fire_timers();
  EXPECT_EQ(window->destroyed.load(), 1);
}

TEST_F(CloseHandshake, APageThatCannotTakeTheScriptClosesAtOnce) {
  auto window = std::make_shared<FakeWindow>();
  // The fake still records the script but reports failure. The handler then closes within the same
  // call, which is why no timer is left.
  window->accepts = false;
  request(*window);
  EXPECT_TRUE(READY_TO_CLOSE.load());
  EXPECT_EQ(window->destroyed.load(), 1);
  EXPECT_TRUE(app.timers.empty());
}

TEST_F(CloseHandshake, AWindowWithoutItsWebViewClosesNormally) {
  auto window = std::make_shared<FakeWindow>();
  window->web_view = false;
  // The request is not held, so the host's own close goes ahead; the handler therefore neither
  // destroys the window nor sets the flag.
  EXPECT_FALSE(request(*window).close_prevented);
  EXPECT_TRUE(window->scripts.empty());
  EXPECT_EQ(window->destroyed.load(), 0);
  EXPECT_FALSE(READY_TO_CLOSE.load());
  EXPECT_TRUE(app.timers.empty());
}

TEST_F(CloseHandshake, OnceClosableRequestsPass) {
  READY_TO_CLOSE.store(true);
  auto window = std::make_shared<FakeWindow>();
  EXPECT_FALSE(request(*window).close_prevented);
  EXPECT_TRUE(window->scripts.empty());
}

TEST_F(CloseHandshake, OtherWindowEventsAreIgnored) {
  auto window = std::make_shared<FakeWindow>();
  host::WindowEvent event{host::WindowEventKind::destroyed};
  handle_close_request(app, *window, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(window->scripts.empty());
  EXPECT_EQ(window->destroyed.load(), 0);
}

// The flag is removed from argv even when its value is refused. A refused value does not wipe an
// earlier good one: 300 followed by x gives 300. Zero is a real delay, distinct from nullopt,
// while -5, 60001, an empty value and 12abc are refused.
TEST(CloseFallbackFlag, TakenOutOfTheArgumentsWithTheLastValidValue) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {
      {{"brimvale"}, std::nullopt},
      {{"brimvale", "--close-fallback-ms=300"}, 300ms},
      {{"brimvale", "--close-fallback-ms=0"}, 0ms},
      {{"brimvale", "--close-fallback-ms=300", "--close-fallback-ms=x"}, 300ms},
      {{"brimvale", "--close-fallback-ms=-5"}, std::nullopt},
      {{"brimvale", "--close-fallback-ms=60001"}, std::nullopt},
      {{"brimvale", "--close-fallback-ms="}, std::nullopt},
      {{"brimvale", "--close-fallback-ms=12abc"}, std::nullopt},
  };
  for (auto& c : cases) {
    // The function edits its argument in place; working on a copy keeps the original flag for the
    // failure message.
    auto argv = c.argv;
    EXPECT_EQ(take_close_fallback_flag(argv), c.delay) << c.argv.back();
    EXPECT_EQ(argv, std::vector<std::string>{"brimvale"}) << c.argv.back();
  }
}

}  // namespace
}  // namespace brimvale
