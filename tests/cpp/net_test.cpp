// Loopback sockets against real connections on 127.0.0.1.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "loopback_pair.h"
#include "platform/net.h"

using namespace brimvale::platform;
using namespace std::chrono_literals;
using brimvale::testing::connected_pair;

TEST(Net, BindsAnOsChosenPortAndEveryDescriptorIsCloseOnExec) {
  auto p = connected_pair();
  EXPECT_NE(p.listener.port, 0);
  for (int fd : {p.listener.socket.fd(), p.client.fd(), p.server.fd()}) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
}

TEST(Net, WritingToAClosedPeerFailsInsteadOfRaisingSigpipe) {
  auto p = connected_pair();
  p.server = Socket();
  // The first write may still be accepted locally; a later one sees the reset.
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !write_all(p.client, std::string(65536, 'z'));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(failed);
}

TEST(Net, ConnectToAClosedPortFails) {
  std::uint16_t port;
  {
    auto l = bind_loopback();
    ASSERT_TRUE(l.ok());
    port = l->port;
  }
  auto c = connect_loopback(port);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find("connect"), std::string::npos);
}

// True once thread `tid` of this process sits in the system call `number`,
// as the kernel reports it; false after `limit`.
bool blocked_in(pid_t tid, long number, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(file);
    long current = -1;
    if (in >> current && current == number) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Net, AcceptFailsOnceTheListenerIsShutDown) {
  auto l = bind_loopback();
  ASSERT_TRUE(l.ok());
  std::atomic<pid_t> tid{0};
  std::atomic<bool> failed{false};
  std::thread t([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    auto r = accept_connection(l->socket);
    failed = !r.ok();
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The shutdown must find the thread inside accept, not before it.
  bool waiting = blocked_in(tid.load(), SYS_accept4, 10s);
  l->socket.shutdown_both();
  t.join();
  EXPECT_TRUE(waiting) << "the thread never blocked in accept4";
  EXPECT_TRUE(failed);
}
