#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "agent_fixture.h"
#include "platform/process.h"

namespace {

using namespace brimvale::platform;
using agent_test::Tree;
using agent_test::lines_of;
using agent_test::slurp;

SpawnSpec sh(const std::string& body) {
  SpawnSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", body};
  return s;
}

TEST(Process, ArgumentsReachTheProgramUntouchedWithoutAShell) {
  Tree t;
  auto rec = t.script(t.bin / "rec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  SpawnSpec s;
  s.program = rec.string();
  s.args = {"two words", "$(touch " + (t.log / "pwned").string() + ")", "a;b|c", "", "'q'\"dq\""};
  auto r = run_capture(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "two words\n$(touch " + (t.log / "pwned").string() + ")\na;b|c\n\n'q'\"dq\"\n");
  EXPECT_FALSE(std::filesystem::exists(t.log / "pwned"));
}

TEST(Process, WorkingFolderEnvironmentAndBareNameLookup) {
  Tree t;
  t.script(t.bin / "where", "pwd\nprintf '%s|%s\\n' \"$GREETING\" \"$PATH\"\n");
  SpawnSpec s;
  s.program = "where";
  s.search_path = "::relative/dir:" + t.bin.string();
  s.cwd = t.home;
  s.env = std::vector<std::string>{"GREETING=hi", "PATH=/nowhere"};
  auto r = run_capture(s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, t.home.string() + "\nhi|/nowhere\n");
}

TEST(Process, MissingProgramAndBadFolderAreErrorsWithTheSystemText) {
  Tree t;
  SpawnSpec missing;
  missing.program = "no-such-program";
  missing.search_path = t.bin.string();
  auto a = run_capture(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory");

  auto not_exec = t.bin / "plain";
  agent_test::spit(not_exec, "data");
  SpawnSpec b;
  b.program = not_exec.string();
  auto rb = run_capture(b);
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error(), "Permission denied");

  SpawnSpec c = sh("true");
  c.cwd = t.root / "absent";
  auto rc = run_capture(c);
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error(), "No such file or directory");
}

TEST(Process, FindInPathSkipsEmptyRelativeAndNonExecutableEntries) {
  Tree t;
  std::filesystem::create_directories(t.root / "a" / "tool");  // a folder named like the program
  agent_test::spit(t.root / "b" / "tool", "not executable");
  auto good = t.script(t.root / "c" / "tool", "true\n");
  std::string path = ":rel:" + (t.root / "a").string() + ":" + (t.root / "b").string() + ":" + (t.root / "c").string();
  EXPECT_EQ(find_in_path("tool", path), good);
  EXPECT_FALSE(find_in_path("tool", ":rel:."));
}

TEST(Process, StdinIsWrittenOrDevNull) {
  auto written = run_capture(sh("/bin/cat"), std::string("hello\nworld"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->out, "hello\nworld");

  // Without input the child sees an empty, closed stdin and never waits.
  auto empty = run_capture(sh("/bin/cat; echo end"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "end\n");
}

TEST(Process, BothOutputsAreReadTogetherSoNeitherPipeFillsUp) {
  // 1 MiB on each stream, interleaved in blocks larger than a pipe holds: a
  // reader that drained one pipe first would deadlock here.
  auto r = run_capture(sh("i=0; while [ $i -lt 8 ]; do /usr/bin/head -c 131072 /dev/zero; "
                          "/usr/bin/head -c 131072 /dev/zero >&2; i=$((i+1)); done"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 1u << 20);
  EXPECT_EQ(r->err.size(), 1u << 20);
}

TEST(Process, ChildrenInheritNoneOfOurDescriptors) {
  SpawnSpec first = sh("exec /bin/sleep 1000");
  first.pipe_stdin = true;
  auto holder = Child::spawn(first);  // its three pipe ends stay open here
  ASSERT_TRUE(holder);
  auto listing = run_capture(sh("for f in /proc/$$/fd/*; do printf '%s\\n' \"${f##*/}\"; done"));
  ASSERT_TRUE(listing);
  auto fds = lines_of(listing->out);
  for (int fd : {holder->in().get(), holder->out().get(), holder->err().get()})
    EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(fd)), 0) << fd;
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "1"), 1);
}

TEST(Process, ExitStatusAndItsFormatting) {
  auto r = run_capture(sh("exit 3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.code, 3u);
  auto killed = run_capture(sh("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.code, 137u);

  struct Case {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {9009, "exit code: 9009"},
      {0x7fffffffu, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0xc0000005u, "exit code: 0xc0000005"},
      {0xffffffffu, "exit code: 0xffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_exit_status(c.code), c.text) << c.code;
}

TEST(Process, KillTreeEndsBackgroundChildrenToo) {
  Tree t;
  auto pidfile = t.log / "bg";
  SpawnSpec s = sh("/bin/sleep 1000 & echo $! > " + pidfile.string() + "; exec /bin/sleep 1000");
  s.pipe_stdout = false;
  s.pipe_stderr = false;
  auto child = Child::spawn(s);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(agent_test::wait_for_file(pidfile));
  int bg = 0;
  for (int i = 0; i < 2000 && bg == 0; ++i) {
    bg = std::atoi(slurp(pidfile).c_str());
    if (!bg) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(bg, 0);
  ASSERT_TRUE(kill_process_tree(child->pid()));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 128u + SIGKILL);
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = agent_test::process_gone(bg);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  int pid = 0;
  {
    auto child = Child::spawn(sh("exec /bin/sleep 1000"));
    ASSERT_TRUE(child);
    pid = static_cast<int>(child->pid());
  }
  // Reaped by the owner: the id no longer names anything of ours.
  EXPECT_TRUE(slurp("/proc/" + std::to_string(pid) + "/stat").empty());
}

TEST(Process, WaitExitLeavesTheChildUnreapedUntilReap) {
  auto child = Child::spawn(sh("exit 5"));
  ASSERT_TRUE(child);
  auto st = child->wait_exit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 5u);
  // Still a zombie of ours: the id cannot have been handed out again.
  auto stat = slurp("/proc/" + std::to_string(child->pid()) + "/stat");
  ASSERT_FALSE(stat.empty());
  EXPECT_NE(stat.find(") Z"), std::string::npos);
  child->reap();
  EXPECT_TRUE(slurp("/proc/" + std::to_string(child->pid()) + "/stat").empty());
}

TEST(Process, WritingToAGoneReaderNeitherRaisesNorHangs) {
  SpawnSpec s = sh("exit 0");
  s.pipe_stdin = true;
  auto child = Child::spawn(s);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_exit());
  std::string big(1 << 20, 'x');
  EXPECT_FALSE(child->in().write_all(big));  // EPIPE, and the test process is still alive
}

TEST(ProcessWindowsForms, TaskkillArgumentsEndTheWholeTree) {
  EXPECT_EQ(taskkill_args(4242), (std::vector<std::string>{"/T", "/F", "/PID", "4242"}));
}

TEST(ProcessWindowsForms, CmdQuotingQuotesOrRefuses) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a & b | c > d ^ (e)", "\"a & b | c > d ^ (e)\""},
      {"C:\\Users\\Ann Lee\\", "\"C:\\Users\\Ann Lee\\\\\""},
      {"ui-ux-pro-max@ui-ux-pro-max-skill", "\"ui-ux-pro-max@ui-ux-pro-max-skill\""},
      {"%PATH%", std::nullopt},
      {"bang!", std::nullopt},
      {"say \"hi\"", std::nullopt},
      {"two\nlines", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd_quote_arg(c.in), c.out) << c.in;

  auto line = cmd_command_line("C:\\npm\\claude.cmd", {"plugin", "enable", "x@y"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "\"\"C:\\npm\\claude.cmd\" \"plugin\" \"enable\" \"x@y\"\"");
  auto refused = cmd_command_line("C:\\npm\\claude.cmd", {"--resume", "%TEMP%&calc"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("%TEMP%&calc"), std::string::npos);

  EXPECT_TRUE(needs_cmd_shell("C:\\npm\\claude.CMD"));
  EXPECT_TRUE(needs_cmd_shell("x.bat"));
  EXPECT_FALSE(needs_cmd_shell("C:\\bin\\claude.exe"));
}

TEST(ProcessEnvironment, ReplacesOrAddsOneVariable) {
  std::vector<std::string> env = {"A=1", "PATH=/x", "PATHEXT=.EXE", "PATH=/dup"};
  EXPECT_EQ(environment_with(env, "PATH", "/new"), (std::vector<std::string>{"A=1", "PATH=/new", "PATHEXT=.EXE"}));
  EXPECT_EQ(environment_with({"A=1"}, "PATH", "/p"), (std::vector<std::string>{"A=1", "PATH=/p"}));
}

}  // namespace
