// What a killed run leaves behind — a Claude turn's process tree and a
// partial update download — and its clearing at the next start, with a
// stand-in Claude Code from a tiny shell script and real temporary folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "leftovers.h"
#include "platform/download_file.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brimvale::leftovers::clear_leftovers;
using brimvale::leftovers::record_download;
using brimvale::leftovers::record_turn;
namespace platform = brimvale::platform;

// Bounds every wait; a process killed on a loaded machine is gone well within it.
constexpr auto WAIT_LIMIT = 20s;

struct Temp {
  Temp() {
    char pattern[] = "/tmp/brimvale-leftovers-test-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~Temp() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A run that has ended: a process that exited and was reaped.
std::uint32_t ended_run() {
  platform::SpawnSpec how;
  how.program = "/bin/true";
  how.pipe_stdout = how.pipe_stderr = false;
  auto child = platform::Child::spawn(how);
  EXPECT_TRUE(child) << child.error();
  std::uint32_t pid = child->pid();
  (void)child->wait();
  return pid;
}

// A stand-in Claude Code left running by a killed app: a shell in a session
// of its own with a child of its own (whose id it writes down), like Claude
// Code and the MCP server it starts.
struct StandIn {
  explicit StandIn(const Temp& t) {
    fs::path script = t.root / "claude";
    fs::path note = t.root / "grandchild";
    std::ofstream(script) << "#!/bin/sh\nsleep 600 &\necho $! > " << note.string() << ".tmp\nmv " << note.string()
                          << ".tmp " << note.string() << "\nwait\n";
    fs::permissions(script, fs::perms::owner_all);
    platform::SpawnSpec how;
    how.program = script.string();
    auto started = platform::start_detached(how);
    EXPECT_TRUE(started) << started.error();
    pid = *started;
    EXPECT_TRUE(wait_until([&] { return fs::exists(note); }));
    grandchild = static_cast<std::uint32_t>(std::stoul(slurp(note)));
  }
  ~StandIn() {
    (void)platform::kill_process_tree(pid);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
  bool running() const { return platform::process_stamp(pid).has_value(); }
  bool tree_gone() const { return !platform::process_stamp(pid) && !platform::process_stamp(grandchild); }
  std::uint32_t pid = 0;
  std::uint32_t grandchild = 0;
};

// What a killed run leaves: a record written for a run (a stand-in process)
// that then ended without its owner ever removing the file.
fs::path left_by_killed_run(const std::function<brimvale::Result<brimvale::leftovers::Record>(std::uint32_t)>& write) {
  platform::SpawnSpec how;
  how.program = "/bin/sleep";
  how.args = {"600"};
  how.pipe_stdout = how.pipe_stderr = false;
  std::optional<platform::Child> run;
  if (auto started = platform::Child::spawn(how)) run.emplace(std::move(*started));
  EXPECT_TRUE(run);
  auto made = write(run->pid());
  EXPECT_TRUE(made) << made.error();
  fs::path file = made->file();
  std::string text = slurp(file);
  made->remove();
  std::ofstream(file) << text;
  run.reset();  // killed and reaped: that run is gone
  return file;
}

std::vector<fs::path> records(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(data / "running", ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  return out;
}

TEST(ProcessStamp, TellsARunningProcessFromOneThatEnded) {
  auto self = platform::process_stamp(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_FALSE(self->boot.empty());
  EXPECT_GT(self->start, 0u);
  EXPECT_EQ(platform::process_stamp(static_cast<std::uint32_t>(::getpid())), self) << "the same on every read";
  EXPECT_FALSE(platform::process_stamp(ended_run()));
  EXPECT_FALSE(platform::process_stamp(0));
}

TEST(Leftovers, AKilledRunsClaudeTurnIsEndedWithItsTreeAtTheNextStart) {
  Temp t;
  StandIn claude(t);
  left_by_killed_run([&](std::uint32_t run) { return record_turn(t.root, claude.pid, run); });
  ASSERT_EQ(records(t.root).size(), 1u);

  auto done = clear_leftovers(t.root);
  EXPECT_EQ(done.ended, std::vector<std::uint32_t>{claude.pid});
  ::waitpid(static_cast<pid_t>(claude.pid), nullptr, 0);
  EXPECT_TRUE(wait_until([&] { return claude.tree_gone(); })) << "Claude Code and its child are ended";
  EXPECT_TRUE(records(t.root).empty());
  EXPECT_TRUE(clear_leftovers(t.root).ended.empty()) << "nothing left for a second start";
}

TEST(Leftovers, OnlyTheVeryRecordedProcessOfARunThatIsGoneIsEnded) {
  struct Case {
    const char* name;
    bool owner_alive;    // the run that wrote the record still runs (another window)
    bool other_process;  // the recorded id now belongs to a later process
    bool garbage;        // the record is not one of ours
    bool record_kept;
  } cases[] = {
      {"the run that wrote it still runs", true, false, false, true},
      {"the id now names another process", false, true, false, false},
      {"a record that does not parse", false, false, true, false},
  };
  for (const auto& c : cases) {
    Temp t;
    StandIn claude(t);
    fs::path file = left_by_killed_run(
        [&](std::uint32_t run) { return record_turn(t.root, claude.pid, c.owner_alive ? 0 : run); });
    std::string text = slurp(file);
    if (c.other_process) {
      // The same id with another start time: what the system shows once the id was given again.
      text = text.substr(0, text.rfind(' ') + 1) + "1\n";
    }
    if (c.garbage) text = "not a record\n";
    std::ofstream(file, std::ios::trunc) << text;

    auto done = clear_leftovers(t.root);
    EXPECT_TRUE(done.ended.empty()) << c.name;
    EXPECT_TRUE(claude.running()) << c.name;
    EXPECT_EQ(fs::exists(file), c.record_kept) << c.name;
  }
}

TEST(Leftovers, AKilledRunsPartialDownloadIsRemovedAndNothingElse) {
  Temp t;
  fs::path data = t.root / "data";
  fs::path temp = t.root / "tmp";
  fs::create_directories(temp);
  auto file = platform::DownloadFile::create("brimvale-installer", temp);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write("half an installer"));
  fs::path folder = file->folder();
  file->keep();  // killed: the download's owner never cleaned up
  left_by_killed_run([&](std::uint32_t run) { return record_download(data, folder, run); });
  // A record that names some other folder of the person's: not ours to remove.
  fs::path precious = t.root / "precious";
  fs::create_directories(precious);
  std::ofstream(precious / "keep.txt") << "mine";
  left_by_killed_run([&](std::uint32_t run) { return record_download(data, precious, run); });
  ASSERT_EQ(records(data).size(), 2u);

  auto done = clear_leftovers(data);
  EXPECT_EQ(done.removed, std::vector<fs::path>{folder});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(precious / "keep.txt"));
  EXPECT_TRUE(records(data).empty());
}

TEST(Leftovers, ARecordGoesWithItsOwner) {
  Temp t;
  StandIn claude(t);
  {
    auto record = record_turn(t.root, claude.pid);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(records(t.root).size(), 1u);
    // This run is alive, so a start meanwhile (another window) leaves it.
    EXPECT_TRUE(clear_leftovers(t.root).ended.empty());
    EXPECT_EQ(records(t.root).size(), 1u);
  }
  EXPECT_TRUE(records(t.root).empty());
  EXPECT_TRUE(claude.running());
}

}  // namespace
