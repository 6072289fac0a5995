#pragma once
// Child processes: started from an argument list (never through a shell), in
// a process group of their own, hidden, with every descriptor of ours closed
// on exec. Owners reap what they start: a Child that is dropped before it was
// reaped kills its process tree and waits for it.
//
// Above this layer the agent has one code path; the pieces that differ on
// Windows (taskkill's arguments, cmd.exe quoting, hexadecimal exit codes) are
// pure functions here so they can be checked on any machine.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brimvale::platform {

// Owns one pipe end; move-only, closed in the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void close();
  // Reads up to n bytes: >0 bytes read, 0 at the end, -1 on an error.
  // EINTR is retried.
  long read_some(char* buf, std::size_t n);
  // Writes all of data; false when the reader is gone or a write fails.
  // Never raises SIGPIPE. With `until_fd`, also false as soon as that
  // descriptor becomes readable (a process's exit handle), so a reader that
  // stopped reading cannot hold the writer past its process's end.
  bool write_all(std::string_view data, int until_fd = -1);

 private:
  int fd_ = -1;
};

// "exit code: N", or "exit code: 0x…" in lower-case hexadecimal when the
// code's highest bit is set (Windows status codes such as 0xc0000005).
std::string format_exit_status(std::uint32_t code);

// What the platform's rules make of a process that ended: its exit code, or
// 128 plus the signal number when a signal ended it.
struct ExitStatus {
  std::uint32_t code = 0;
  bool success() const { return code == 0; }
};

// The processes one owner has running, so that all of them can be ended at
// once (a stopped turn, the application's exit). A process is in it from its
// start until it is reaped, so its id cannot have been reused while it is
// here. Once ended, nothing more starts in it. Safe from any thread.
class ChildScope {
 public:
  ChildScope() = default;
  ChildScope(const ChildScope&) = delete;
  ChildScope& operator=(const ChildScope&) = delete;

  // Kills every process tree in the scope and refuses any new one.
  void end();
  bool ended() const;
  // How many processes are in it now.
  std::size_t size() const;

 private:
  friend class Child;
  mutable std::mutex mu_;
  bool ended_ = false;
  std::set<int> pids_;
};

struct SpawnSpec {
  // A path, or a bare name looked up in `search_path` (else in our PATH).
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Complete environment as "NAME=value"; nullopt inherits ours.
  std::optional<std::vector<std::string>> env;
  // The PATH value searched for a bare program name.
  std::optional<std::string> search_path;
  bool pipe_stdin = false;  // else /dev/null
  bool pipe_stdout = true;  // else /dev/null
  bool pipe_stderr = true;  // else /dev/null
  // Where the process is recorded while it runs; an ended scope refuses to
  // start it.
  std::shared_ptr<ChildScope> scope;
};

class Child {
 public:
  // Starts the program; the error is the system's text (e.g. "No such file
  // or directory" when a bare name is not on the search path).
  static Result<Child> spawn(const SpawnSpec& launch);

  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  Fd& in() { return in_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  // A descriptor that becomes readable once the process has ended (whoever
  // still holds its pipes); -1 where the system has none.
  int exit_fd() const { return exit_.get(); }

  // Waits until the child has ended but leaves it unreaped, so its process
  // id (and group id) cannot be reused until reap(). Repeatable.
  Result<ExitStatus> wait_exit();
  // Collects the ended child; after this its id may belong to anyone.
  void reap();
  // wait_exit then reap.
  Result<ExitStatus> wait();

 private:
  explicit Child(int pid) : pid_(pid) {}
  static Result<Child> spawn_unscoped(const SpawnSpec& launch);
  int pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  Fd in_, out_, err_, exit_;
  std::shared_ptr<ChildScope> scope_;
};

// Output of a process run to its end.
struct Captured {
  ExitStatus status;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
  bool timed_out = false;  // killed when its time ran out
};

// Runs the program to its end with `input` on standard input (/dev/null when
// none), reading standard output and error at the same time so that neither
// pipe can fill up and stall it. The error: it could not be started, or
// waiting for it failed, with the system's text. Reading stops once the
// program has ended and what it left in the pipes is read, even when a
// process it started keeps them open. With a `timeout`, a program still
// running then is killed with its process group and reported as timed_out.
Result<Captured> run_capture(SpawnSpec launch, std::optional<std::string> input = std::nullopt,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// Starts the program on its own, for good: in a session of its own, with
// standard input, output and error on /dev/null, not owned by anyone here
// and not ended when this process ends. Never through a shell. The process
// id, or the system's text when it could not be started.
Result<std::uint32_t> start_detached(const SpawnSpec& launch);

// Kills every process in the tree started as `pid` (its process group on
// Linux). Errors are the system's text; a group already gone is no error.
Status kill_process_tree(std::uint32_t pid);

// What tells a running process from a later one that was given the same id:
// the boot it runs in and its start time after that boot (Linux:
// /proc/sys/kernel/random/boot_id and field 22 of /proc/<pid>/stat).
struct ProcessStamp {
  std::string boot;
  std::uint64_t start = 0;
  bool operator==(const ProcessStamp&) const = default;
};

// The stamp of the running process `pid`; nullopt when no such process runs
// or it has ended and only waits to be reaped.
std::optional<ProcessStamp> process_stamp(std::uint32_t pid);

// Windows: the arguments of `taskkill` that end a process tree.
std::vector<std::string> taskkill_args(std::uint32_t pid);

// Windows: one argument quoted for a command line that cmd.exe reads (a .cmd
// script). Refused (nullopt) when cmd.exe would still expand or split it:
// "%" , "!" , a line break or a NUL, which no quoting hides from cmd.exe.
std::optional<std::string> cmd_quote_arg(std::string_view arg);

// Windows: the full command line for `cmd.exe /d /s /c` running a .cmd
// script with these arguments; an error names the refused argument.
Result<std::string> cmd_command_line(std::string_view script, const std::vector<std::string>& args);

// Whether the program name ends in ".cmd" or ".bat" (case-insensitive), so
// that Windows must start it through cmd.exe.
bool needs_cmd_shell(std::string_view program);

// Looks a bare program name up in a PATH value (':'-separated here). Empty
// and relative entries are skipped; the hit must be an executable regular
// file.
std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value);

// Our environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// The entries with NAME set to value (replaced, or appended when missing).
std::vector<std::string> environment_with(std::vector<std::string> env, std::string_view name,
                                          std::string_view value);

}  // namespace brimvale::platform
