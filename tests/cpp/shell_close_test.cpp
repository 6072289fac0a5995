// The close handshake: the first close request is held while the page's hook
// runs; a page that cannot take the script closes at once; the fallback
// destroys the window after its delay.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main.h"
#include "shell_fakes.h"
#include "states.h"

namespace brimvale {
namespace {

using testing::FakeWindow;

class CloseHandshake : public ::testing::Test {
 protected:
  void SetUp() override { READY_TO_CLOSE.store(false); }
  void TearDown() override { READY_TO_CLOSE.store(false); }
};

TEST_F(CloseHandshake, HoldsTheRequestAndHandsThePageTheScript) {
  auto window = std::make_shared<FakeWindow>();
  host::WindowEvent event{host::WindowEventKind::close_requested};
  handle_close_request(*window, event);
  EXPECT_TRUE(event.close_prevented);
  ASSERT_EQ(window->scripts.size(), 1u);
  EXPECT_EQ(window->scripts[0], BEFORE_CLOSE);
  EXPECT_EQ(window->destroyed.load(), 0);
  EXPECT_FALSE(READY_TO_CLOSE.load());
}

TEST_F(CloseHandshake, EveryRequestBeforeTheCloseIsHeldAndAsksThePageAgain) {
  auto window = std::make_shared<FakeWindow>();
  for (int round = 0; round < 2; ++round) {
    host::WindowEvent event{host::WindowEventKind::close_requested};
    handle_close_request(*window, event);
    EXPECT_TRUE(event.close_prevented) << round;
  }
  EXPECT_EQ(window->scripts, (std::vector<std::string>{BEFORE_CLOSE, BEFORE_CLOSE}));
  EXPECT_EQ(window->destroyed.load(), 0);
}

TEST_F(CloseHandshake, APageThatCannotTakeTheScriptClosesAtOnce) {
  auto window = std::make_shared<FakeWindow>();
  window->accepts = false;
  host::WindowEvent event{host::WindowEventKind::close_requested};
  handle_close_request(*window, event);
  EXPECT_TRUE(READY_TO_CLOSE.load());
  EXPECT_EQ(window->destroyed.load(), 1);
}

TEST_F(CloseHandshake, AWindowWithoutItsWebViewClosesNormally) {
  auto window = std::make_shared<FakeWindow>();
  window->web_view = false;
  host::WindowEvent event{host::WindowEventKind::close_requested};
  handle_close_request(*window, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(window->scripts.empty());
  EXPECT_EQ(window->destroyed.load(), 0);
  EXPECT_FALSE(READY_TO_CLOSE.load());
}

TEST_F(CloseHandshake, OnceClosableRequestsPass) {
  READY_TO_CLOSE.store(true);
  auto window = std::make_shared<FakeWindow>();
  host::WindowEvent event{host::WindowEventKind::close_requested};
  handle_close_request(*window, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(window->scripts.empty());
}

TEST_F(CloseHandshake, OtherWindowEventsAreIgnored) {
  auto window = std::make_shared<FakeWindow>();
  host::WindowEvent event{host::WindowEventKind::destroyed};
  handle_close_request(*window, event);
  EXPECT_FALSE(event.close_prevented);
  EXPECT_TRUE(window->scripts.empty());
  EXPECT_EQ(window->destroyed.load(), 0);
}

TEST_F(CloseHandshake, FallbackMarksClosableAndDestroysAfterItsDelay) {
  auto window = std::make_shared<FakeWindow>();
  auto start = std::chrono::steady_clock::now();
  std::thread fallback(close_fallback_thread, window, std::chrono::milliseconds(50));
  fallback.join();
  // It sleeps first: never sooner than its delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(READY_TO_CLOSE.load());
  EXPECT_EQ(window->destroyed.load(), 1);
}

}  // namespace
}  // namespace brimvale
