#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.h"

extern char** environ;

namespace brimvale::platform {

namespace {

std::string system_text(int err) { return std::strerror(err); }

// Pipe ends are close-on-exec until dup2 puts them on 0, 1 and 2.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return true;
}

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {static_cast<std::uint32_t>(info.si_status)};
  return {static_cast<std::uint32_t>(128 + info.si_status)};
}

// Kills a child's whole process group, and the child itself in case it left
// the group. Only for a child not reaped yet, whose ids cannot be reused.
void kill_group_and_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// The argument and environment arrays posix_spawn takes, pointing into
// strings held here; built in place and never moved, so the pointers hold.
struct ExecArrays {
  std::vector<std::string> arg_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecArrays(const SpawnSpec& launch)
      : env_store(launch.env ? *launch.env : current_environment()) {
    arg_store.push_back(launch.program);
    for (const auto& a : launch.args) arg_store.push_back(a);
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;
};

// Spawn attributes: `group_flag` (a new group or a new session) and signals
// as a fresh program expects them, whatever this thread had blocked or
// ignored. The caller destroys them.
void init_spawn_attributes(posix_spawnattr_t& attr, short group_flag) {
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
}

}  // namespace

// ---- Fd ----

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

void Fd::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

long Fd::read_some(char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -1;
  }
}

bool Fd::write_all(std::string_view data, int until_fd) {
  // SIGPIPE is blocked in this thread while writing and a pending one is
  // swallowed, so a reader that went away shows up as EPIPE only.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  bool got_epipe = false;
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t piece = data.size() - done;
    if (until_fd >= 0) {
      pollfd p[2] = {{fd_, POLLOUT, 0}, {until_fd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (p[1].revents != 0) {
        ok = false;
        break;
      }
      // A pipe that polls writable takes this much without blocking.
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    ssize_t w = ::write(fd_, data.data() + done, piece);
    if (w < 0) {
      if (errno == EINTR) continue;
      got_epipe = errno == EPIPE;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  if (got_epipe && !sigismember(&old_set, SIGPIPE)) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

// ---- text ----

std::string format_exit_status(std::uint32_t code) {
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", code);
    return std::string("exit code: 0x") + buf;
  }
  return "exit code: " + std::to_string(code);
}

// ---- environment and lookup ----

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> environment_with(std::vector<std::string> env, std::string_view name,
                                          std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  bool replaced = false;
  for (auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      if (!replaced) {
        e = entry;
        replaced = true;
      } else {
        e.clear();
      }
    }
  }
  std::erase_if(env, [](const std::string& e) { return e.empty(); });
  if (!replaced) env.push_back(entry);
  return env;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, std::string_view path_value) {
  std::size_t start = 0;
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view entry = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would make the answer depend on our own
    // working folder.
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// ---- ChildScope ----

void ChildScope::end() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (int pid : pids_) kill_group_and_child(pid);
}

bool ChildScope::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

std::size_t ChildScope::size() const {
  std::lock_guard lock(mu_);
  return pids_.size();
}

// ---- Child ----

Result<Child> Child::spawn(const SpawnSpec& launch) {
  if (!launch.scope) return spawn_unscoped(launch);
  // Started and recorded under the scope's lock, so an end() either comes
  // first and nothing starts, or comes after and kills it.
  std::lock_guard lock(launch.scope->mu_);
  if (launch.scope->ended_) return Error{"it was stopped"};
  auto child = spawn_unscoped(launch);
  if (child) {
    launch.scope->pids_.insert(child->pid_);
    child->scope_ = launch.scope;
  }
  return child;
}

Result<Child> Child::spawn_unscoped(const SpawnSpec& launch) {
  std::string program = launch.program;
  if (program.find('/') == std::string::npos) {
    std::string search;
    if (launch.search_path) {
      search = *launch.search_path;
    } else if (const char* p = std::getenv("PATH")) {
      search = p;
    }
    auto found = find_in_path(program, search);
    if (!found) return Error{system_text(ENOENT)};
    program = found->string();
  }

  ExecArrays exec(launch);

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in.valid() || !null_out.valid()) return Error{system_text(errno)};

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if ((launch.pipe_stdin && !make_pipe(in_r, in_w)) || (launch.pipe_stdout && !make_pipe(out_r, out_w)) ||
      (launch.pipe_stderr && !make_pipe(err_r, err_w)))
    return Error{system_text(errno)};

  // posix_spawn rather than fork: the app is large, and glibc's spawn shares
  // the address space until exec instead of copying its page tables. It also
  // reports a failed chdir or exec as its own result.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, launch.pipe_stdin ? in_r.get() : null_in.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, launch.pipe_stdout ? out_w.get() : null_out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, launch.pipe_stderr ? err_w.get() : null_out.get(), 2);
  std::string cwd = launch.cwd ? launch.cwd->string() : std::string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // Its own process group, so a stop can end the whole tree.
  posix_spawnattr_t attr;
  init_spawn_attributes(attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{system_text(rc)};

  Child child(pid);
  in_r.close();
  out_w.close();
  err_w.close();

  child.in_ = std::move(in_w);
  child.out_ = std::move(out_r);
  child.err_ = std::move(err_r);
  // Readable once the child has ended; opened while it cannot be reaped yet,
  // so it names this child.
  child.exit_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (child.exit_.valid()) ::fcntl(child.exit_.get(), F_SETFD, FD_CLOEXEC);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      reaped_(o.reaped_),
      status_(o.status_),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      exit_(std::move(o.exit_)),
      scope_(std::move(o.scope_)) {
  o.pid_ = -1;
}

Child::~Child() {
  in_.close();
  out_.close();
  err_.close();
  if (pid_ > 0 && !reaped_) {
    // Still ours (unreaped), so the group id cannot have been reused.
    kill_group_and_child(pid_);
    reap();
  }
}

Result<ExitStatus> Child::wait_exit() {
  if (status_) return *status_;
  if (pid_ <= 0 || reaped_) return Error{system_text(ECHILD)};
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno != EINTR) return Error{system_text(errno)};
  }
  status_ = status_from(info);
  return *status_;
}

void Child::reap() {
  if (pid_ <= 0 || reaped_) return;
  if (scope_) {
    // Out of the scope before its id goes back to the system.
    std::lock_guard lock(scope_->mu_);
    scope_->pids_.erase(pid_);
  }
  exit_.close();
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r >= 0 || errno != EINTR) break;
  }
  reaped_ = true;
  if (!status_) {
    if (WIFEXITED(st)) {
      status_ = ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(st))};
    } else if (WIFSIGNALED(st)) {
      status_ = ExitStatus{static_cast<std::uint32_t>(128 + WTERMSIG(st))};
    }
  }
}

Result<ExitStatus> Child::wait() {
  auto status = wait_exit();
  reap();
  return status;
}

// ---- run to the end ----

Result<Captured> run_capture(SpawnSpec launch, std::optional<std::string> input, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  launch.pipe_stdin = input.has_value();
  launch.pipe_stdout = true;
  launch.pipe_stderr = true;
  auto spawned = Child::spawn(launch);
  if (!spawned) return Error{spawned.error()};
  Child& child = *spawned;
  const int exited = child.exit_fd();

  std::thread writer;
  if (input) {
    writer = std::thread([&child, exited, text = std::move(*input)] {
      child.in().write_all(text, exited);
      child.in().close();
    });
  }

  Captured cap;
  pollfd fds[3] = {{child.out().get(), POLLIN, 0}, {child.err().get(), POLLIN, 0}, {exited, POLLIN, 0}};
  std::string* sinks[2] = {&cap.out, &cap.err};
  int open_count = 2;
  char buf[8 * 1024];
  while (open_count > 0) {
    int wait_ms = -1;
    if (timeout.count() > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    int r = ::poll(fds, exited >= 0 ? 3 : 2, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) {
      // Still unreaped, so the group id is still this child's.
      kill_group_and_child(static_cast<pid_t>(child.pid()));
      cap.timed_out = true;
      break;
    }
    if (exited >= 0 && fds[2].revents != 0) {
      // The program has ended: take what it left in the pipes and stop,
      // even if something it started holds them open.
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0) continue;
        int waiting = 0;
        if (::ioctl(fds[k].fd, FIONREAD, &waiting) != 0) waiting = 0;
        while (waiting > 0) {
          ssize_t n = ::read(fds[k].fd, buf, std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(waiting)));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          sinks[k]->append(buf, static_cast<std::size_t>(n));
          waiting -= static_cast<int>(n);
        }
      }
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;
        --open_count;
      }
    }
  }
  if (!cap.timed_out && timeout.count() > 0 && exited >= 0) {
    // Its pipes are closed, but it may still run.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    pollfd p{exited, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      kill_group_and_child(static_cast<pid_t>(child.pid()));
      cap.timed_out = true;
    }
  }
  auto status = child.wait_exit();
  if (writer.joinable()) writer.join();
  child.reap();
  if (!status) return Error{status.error()};
  cap.status = *status;
  return cap;
}

// ---- started for good ----

Result<std::uint32_t> start_detached(const SpawnSpec& launch) {
  if (launch.program.find('/') == std::string::npos) return Error{"not a path to a program: " + launch.program};
  ExecArrays exec(launch);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string cwd = launch.cwd ? launch.cwd->string() : std::string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  init_spawn_attributes(attr, POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  int rc = 0;
  // A child forked elsewhere in this process may briefly hold a file that was
  // just written open, which makes starting it fail with ETXTBSY: try again.
  for (int attempt = 0; attempt < 50; ++attempt) {
    rc = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
    if (rc != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{system_text(rc)};
  return static_cast<std::uint32_t>(pid);
}

// ---- trees ----

Status kill_process_tree(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffu) return Error{system_text(EINVAL)};
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) return Error{system_text(errno)};
  return ok_status();
}

namespace {

// A /proc file read whole, at most `cap` bytes; nullopt when it cannot be opened.
std::optional<std::string> read_small_file(const std::string& path, std::size_t cap) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string out;
  char buf[512];
  while (out.size() < cap) {
    long n = fd.read_some(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// /proc/<pid>/stat is short; its command name (in parentheses) may hold anything, so it is skipped from the last ')'.
constexpr std::size_t PROC_STAT_CAP = 4096;
constexpr std::size_t BOOT_ID_CAP = 64;
// Fields after the command name, counted from 0: state (field 3 of the file) is 0, starttime (field 22) is 19.
constexpr std::size_t START_TIME_FIELD = 19;

}  // namespace

std::optional<ProcessStamp> process_stamp(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat", PROC_STAT_CAP);
  auto boot = read_small_file("/proc/sys/kernel/random/boot_id", BOOT_ID_CAP);
  if (!stat || !boot) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() <= START_TIME_FIELD) {
    auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() <= START_TIME_FIELD) return std::nullopt;
  // Ended and waiting for its parent: it runs no more, and its id is about to be free.
  if (fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  std::uint64_t start = 0;
  auto digits = fields[START_TIME_FIELD];
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ProcessStamp{std::string(trim_ws(*boot, WhiteSpace::protocol)), start};
}

std::vector<std::string> taskkill_args(std::uint32_t pid) {
  return {"/T", "/F", "/PID", std::to_string(pid)};
}

// ---- cmd.exe ----

std::optional<std::string> cmd_quote_arg(std::string_view arg) {
  for (char c : arg) {
    if (c == '%' || c == '!' || c == '"' || c == '\n' || c == '\r' || c == '\0') return std::nullopt;
  }
  // Inside double quotes cmd.exe takes & | < > ^ ( ) literally. Backslashes
  // before the closing quote are doubled so the program's own argument
  // parser does not read \" as a quote.
  std::string out = "\"";
  out += arg;
  std::size_t trailing = 0;
  for (auto it = arg.rbegin(); it != arg.rend() && *it == '\\'; ++it) ++trailing;
  out.append(trailing, '\\');
  out += '"';
  return out;
}

Result<std::string> cmd_command_line(std::string_view script, const std::vector<std::string>& args) {
  auto quoted = cmd_quote_arg(script);
  if (!quoted) return Error{"This can't be passed to cmd.exe safely: " + std::string(script)};
  std::string line = *quoted;
  for (const auto& a : args) {
    auto q = cmd_quote_arg(a);
    if (!q) return Error{"This can't be passed to cmd.exe safely: " + a};
    line += ' ';
    line += *q;
  }
  // With /s, cmd.exe strips exactly the outer pair of quotes.
  return "\"" + line + "\"";
}

bool needs_cmd_shell(std::string_view program) {
  if (program.size() < 4) return false;
  std::string tail(program.substr(program.size() - 4));
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".cmd" || tail == ".bat";
}

}  // namespace brimvale::platform
