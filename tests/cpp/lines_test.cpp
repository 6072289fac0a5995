// The one line reader, over a pipe from a child process and over a loopback
// socket.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback_pair.h"
#include "platform/lines.h"
#include "platform/net.h"
#include "platform/process.h"

using namespace brimvale::platform;
using namespace std::chrono_literals;

namespace {

using brimvale::testing::connected_pair;

brimvale::Result<Child> sh(const std::string& body) {
  SpawnSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", body};
  return Child::spawn(s);
}

constexpr LineReader::Options REQUESTS{.max_line = 64, .unfinished_last_line = false};

TEST(LineReader, PipeLinesOfAnyLengthAndTheLastOneWithoutABreak) {
  std::string longline(3 * LineReader::CHUNK + 17, 'a');
  auto child = sh("printf 'one\\r\\ntwo\\n\\n%s\\nlast\\r' " + longline);
  ASSERT_TRUE(child);
  LineReader reader(child->out().get());
  std::vector<std::string> got;
  while (auto l = reader.next()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", longline, "last"}));
  EXPECT_FALSE(reader.failed());
  ASSERT_TRUE(child->wait());
}

TEST(LineReader, SocketLinesSplitAcrossWritesAndSeveralPerWrite) {
  auto p = connected_pair();
  LineReader r(p.server.fd(), REQUESTS);
  ASSERT_TRUE(write_all(p.client, "one\r\ntw"));
  std::string line;
  ASSERT_EQ(r.read(line, 1s), LineReader::Status::line);
  EXPECT_EQ(line, "one");
  EXPECT_TRUE(r.has_buffered());
  ASSERT_TRUE(write_all(p.client, "o\n\nthree\nunfinished"));
  for (const char* want : {"two", "", "three"}) {
    ASSERT_EQ(r.read(line), LineReader::Status::line);
    EXPECT_EQ(line, want);
  }
  p.client = Socket();
  EXPECT_EQ(r.read(line), LineReader::Status::eof) << "an unfinished request is dropped";
}

TEST(LineReader, OverlongLineIsReportedWithoutWaitingForItsEnd) {
  auto p = connected_pair();
  LineReader r(p.server.fd(), {.max_line = 8, .unfinished_last_line = false});
  ASSERT_TRUE(write_all(p.client, std::string(9, 'x')));
  std::string line;
  EXPECT_EQ(r.read(line, 2s), LineReader::Status::too_long);

  auto q = connected_pair();
  LineReader exact(q.server.fd(), {.max_line = 8, .unfinished_last_line = false});
  ASSERT_TRUE(write_all(q.client, std::string(8, 'y') + "\n" + std::string(9, 'z') + "\n"));
  EXPECT_EQ(exact.read(line, 2s), LineReader::Status::line);
  EXPECT_EQ(line, std::string(8, 'y'));
  EXPECT_EQ(exact.read(line, 2s), LineReader::Status::too_long);
}

TEST(LineReader, ReadTimesOutWhenNothingArrives) {
  auto p = connected_pair();
  LineReader r(p.server.fd(), REQUESTS);
  std::string line;
  EXPECT_EQ(r.read(line, 20ms), LineReader::Status::timeout);
  ASSERT_TRUE(write_all(p.client, "late\n"));
  EXPECT_EQ(r.read(line, 2s), LineReader::Status::line);
  EXPECT_EQ(line, "late");
}

// A socket with its own read time-out: the reader waits in the read itself,
// still gives up on time, and a line that comes in two parts is completed
// within what is left of the time.
TEST(LineReader, ASocketsOwnReadTimeOutBoundsTheRead) {
  auto p = connected_pair();
  std::string line;
  {
    ASSERT_TRUE(set_read_timeout(p.server, 100ms));
    LineReader r(p.server.fd(), {.max_line = 64, .unfinished_last_line = false, .socket_read_timeout = 100ms});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(r.read(line, 100ms), LineReader::Status::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);
    EXPECT_FALSE(r.failed());
  }
  // A line in pieces: the first read waits in read(), the next polls for the
  // rest of the time. The time is long so a busy machine can't starve the writer.
  ASSERT_TRUE(set_read_timeout(p.server, 5s));
  LineReader r(p.server.fd(), {.max_line = 64, .unfinished_last_line = false, .socket_read_timeout = 5s});
  ASSERT_TRUE(write_all(p.client, "fir"));
  std::thread rest([&] {
    std::this_thread::sleep_for(20ms);
    (void)write_all(p.client, "st\nsecond\n");
  });
  EXPECT_EQ(r.read(line, 5s), LineReader::Status::line);
  rest.join();
  EXPECT_EQ(line, "first");
  EXPECT_EQ(r.read(line, 5s), LineReader::Status::line);
  EXPECT_EQ(line, "second");
  ASSERT_TRUE(set_read_timeout(p.server, 100ms));
  LineReader after(p.server.fd(), {.max_line = 64, .unfinished_last_line = false, .socket_read_timeout = 100ms});
  EXPECT_EQ(after.read(line, 100ms), LineReader::Status::timeout);
  EXPECT_FALSE(after.failed());
}

TEST(LineReader, ShutdownWakesABlockedReader) {
  auto p = connected_pair();
  LineReader r(p.server.fd(), REQUESTS);
  LineReader::Status got = LineReader::Status::line;
  std::thread t([&] {
    std::string line;
    got = r.read(line);
  });
  // Whether the read has started or not, it must end with the shutdown.
  p.server.shutdown_both();
  t.join();
  EXPECT_EQ(got, LineReader::Status::eof);
}

// Two classes once shared this name; a Debug build then destroyed a pipe
// reader with the socket reader's destructor, freeing a pointer from the
// middle of its buffer. Readers of both kinds are dropped here while they
// still hold bytes past the line they returned.
TEST(LineReader, DroppedWhileHoldingUnreadBytesReleasesThem) {
  auto child = sh("printf 'first\\n%s\\n' " + std::string(200, 'b'));
  ASSERT_TRUE(child);
  {
    LineReader reader(child->out().get());
    auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "first");
  }
  ASSERT_TRUE(child->wait());

  auto p = connected_pair();
  ASSERT_TRUE(write_all(p.client, "first\n" + std::string(200, 'c')));
  {
    LineReader reader(p.server.fd(), REQUESTS);
    std::string line;
    ASSERT_EQ(reader.read(line, 2s), LineReader::Status::line);
    EXPECT_EQ(line, "first");
  }
}

}  // namespace
