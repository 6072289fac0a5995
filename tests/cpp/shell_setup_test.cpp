// The setup hook: a loopback listener, a fresh token, the three states and
// mcp.json in the app data folder; a missing data folder is no failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell.h"
#include "mcp_config.h"
#include "platform/env.h"
#include "platform/lines.h"
#include "platform/net.h"
#include "shell_fakes.h"
#include "states.h"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

// Runs setup_app on a fake application and checks what it leaves behind: the registered states,
// the mcp.json file and a listener that accepts connections. Each test first sets or clears the
// environment variables that decide the data folder, then reads the port and token back from the
// Bridge state. The environment belongs to the whole process, so the fixture saves it before each
// test and restores it afterwards, and these tests must not run side by side in one process.
class SetupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("brimvale-setup-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    saved_xdg_ = platform::get_env("XDG_DATA_HOME");
    saved_home_ = platform::get_env("HOME");
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", saved_xdg_);
    restore("HOME", saved_home_);
    fs::remove_all(dir_);
  }
  // An empty optional means the variable was not set, which differs from being set to an empty
  // string, so it is removed again.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  fs::path dir_;
  std::optional<std::string> saved_xdg_, saved_home_;
};

TEST_F(SetupHook, RegistersStatesAndWritesMcpJsonForALiveListener) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  testing::FakeApp app;
  ASSERT_TRUE(setup_app(app));

  auto bridge = app.states().get<Bridge>();
  ASSERT_TRUE(bridge);
  EXPECT_NE(bridge->port, 0);
  EXPECT_TRUE(std::regex_match(bridge->token, std::regex("^[0-9a-f]{32}$")));
  ASSERT_TRUE(bridge->waiting);
  EXPECT_TRUE(bridge->waiting->calls.empty());
  auto running = app.states().get<Running>();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->job.has_value());
  ASSERT_TRUE(app.states().get<PendingUpdate>());

  fs::path claude = dir_ / platform::APP_IDENTIFIER / "claude";
  std::ifstream in(claude / "mcp.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto exe = platform::current_executable();
  ASSERT_TRUE(exe);
  // Compares the whole file, so it must name this executable and the very port and token held in
  // the Bridge state.
  EXPECT_EQ(text.str(), mcp_config_text(exe->string(), bridge->port, bridge->token));
  struct stat st {};
  ASSERT_EQ(::stat(claude.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The accept thread is already serving the port.
  auto conn = platform::connect_loopback(bridge->port);
  EXPECT_TRUE(conn) << (conn ? "" : conn.error());
}

TEST_F(SetupHook, NoDataFolderIsNoFailure) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  testing::FakeApp app;
  ASSERT_TRUE(setup_app(app));
  auto bridge = app.states().get<Bridge>();
  ASSERT_TRUE(bridge);
  // Setup goes on without a place for mcp.json, and the listener still has to work.
  EXPECT_TRUE(platform::connect_loopback(bridge->port));
}

TEST_F(SetupHook, EveryStartGetsItsOwnPortAndToken) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  testing::FakeApp first, second;
  ASSERT_TRUE(setup_app(first));
  ASSERT_TRUE(setup_app(second));
  auto a = first.states().get<Bridge>(), b = second.states().get<Bridge>();
  // Both listeners are open at once, so they cannot share a loopback port.
  EXPECT_NE(a->port, b->port);
  EXPECT_NE(a->token, b->token);
  // The later start's mcp.json wins.
  std::ifstream in(dir_ / platform::APP_IDENTIFIER / "claude" / "mcp.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(b->token), std::string::npos);
}

TEST_F(SetupHook, TheBridgeStopsWithTheApplication) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  testing::FakeApp app;
  ASSERT_TRUE(setup_app(app));
  auto bridge = app.states().get<Bridge>();
  // Connected before the stop, so the test covers an open connection as well as new ones.
  auto conn = platform::connect_loopback(bridge->port);
  ASSERT_TRUE(conn);
  // What the backend does once its event loop has ended: the accept thread
  // and every connection end, and the thread is joined.
  app.run_exit_stops();
  platform::LineReader reader(conn->fd());
  std::string line;
  // The time limit keeps a connection that is wrongly left open from hanging the test; an orderly
  // end and a reset both count as closed.
  auto status = reader.read(line, std::chrono::seconds(5));
  EXPECT_TRUE(status == platform::LineReader::Status::eof || status == platform::LineReader::Status::error)
      << "the open connection was not closed";
  EXPECT_FALSE(platform::connect_loopback(bridge->port)) << "the listener still accepts";
}

}  // namespace
}  // namespace brimvale
