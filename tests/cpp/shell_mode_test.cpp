// The mode switch: only a first argument of exactly "mcp" is the MCP server.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"
#include "mcp.h"
#include "platform/env.h"
#include "platform/thread.h"

namespace brimvale {
namespace {

// The first argument decides whether the executable acts as the MCP server or the desktop app. The
// tests check this through is_mcp_mode and by running the built binary, telling the two apart by
// exit code and error text. The last two tests cover building the context and the helper that runs
// work on a named thread with a chosen stack size.
TEST(ModeSwitch, Table) {
  struct Case {
    std::vector<std::string> argv;
    bool mcp;
  } cases[] = {
      {{"brimvale"}, false},
      {{"brimvale", "mcp"}, true},
      {{"brimvale", "mcp", "--port", "1", "--token", "t"}, true},
      {{"brimvale", "MCP"}, false},
      {{"brimvale", "Mcp"}, false},
      {{"brimvale", "mcp "}, false},
      {{"brimvale", " mcp"}, false},
      {{"brimvale", "mcpx"}, false},
      {{"brimvale", ""}, false},
      {{"brimvale", "--automation", "mcp"}, false},
      {{"brimvale", "x", "mcp"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make empty arguments and stray spaces visible in a failure message.
    for (const auto& a : c.argv) shown += "[" + a + "]";
    EXPECT_EQ(is_mcp_mode(c.argv), c.mcp) << shown;
  }
}

TEST(ModeSwitch, AutomationFlagIsTakenOutWherever) {
  std::vector<std::string> argv = {"brimvale", "--automation", "x", "--automation"};
  EXPECT_TRUE(take_automation_flag(argv));
  EXPECT_EQ(argv, (std::vector<std::string>{"brimvale", "x"}));
  std::vector<std::string> none = {"--automation"};  // the program path is never an argument
  EXPECT_FALSE(take_automation_flag(none));
}

// Runs the built executable with `args` and no display; returns {exit code, stderr}.
std::pair<int, std::string> run_binary(const std::string& args) {
  // Both display variables are removed so that the window cannot open on a developer's desktop
  // either. In the redirections, stderr goes to the pipe first and stdout is dropped after; the
  // other way round both would be lost. The arguments pass through the shell, so a caller has to
  // quote spaces.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(BRIMVALE_BINARY_PATH) + "' " + args +
                    " </dev/null 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string err;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) err += buf;
  // pclose waits for the process and returns a wait status, not an exit code. A failed popen or a
  // death by signal comes out as -1.
  int status = p ? ::pclose(p) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(ModeSwitch, McpAloneIsTheServerWithItsUsage) {
  auto [code, err] = run_binary("mcp");
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find(MCP_USAGE), std::string::npos) << err;
}

TEST(ModeSwitch, OtherFirstArgumentsStartTheDesktopApp) {
  // Without a display the desktop app cannot open its window: a failure to
  // run, not the MCP server's usage text.
  for (const char* args : {"MCP", "'mcp '", "x mcp"}) {
    auto [code, err] = run_binary(args);
    EXPECT_NE(code, 2) << args;
    EXPECT_EQ(err.find(MCP_USAGE), std::string::npos) << args << ": " << err;
    EXPECT_NE(err.find("error while running Brimvale"), std::string::npos) << args << ": " << err;
  }
}

TEST(ContextThread, BuildsTheContextAroundTheEmbeddedTable) {
  AssetTable table(embedded_assets());
  std::optional<AppContext> context = context_thread(table);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->assets, &table);
  EXPECT_EQ(context->package.version, BRIMVALE_VERSION);
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.start_page, "dashboard.html");
}

TEST(ContextThread, RunsOnItsOwnThreadWithTheStackItAskedFor) {
  std::size_t stack = 0;
  std::string name;
  std::thread::id where;
  // The results are captured by reference and read right after the call, so the helper must finish
  // the work before it returns.
  ASSERT_TRUE(platform::run_on_thread_with_stack(CONTEXT_THREAD_STACK, "context_thread", [&] {
    pthread_attr_t attr;
    // A failing ASSERT leaves only the lambda; the stack size then stays 0 and the check below
    // fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Linux limits thread names to 16 bytes with the terminator; "context_thread" needs 15.
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    where = std::this_thread::get_id();
  }));
  // The system may round a stack size up, so this is a lower bound of 8 MiB.
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
  EXPECT_EQ(name, "context_thread");
  EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace brimvale
