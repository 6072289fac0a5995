// The floor of the tool relay: a process that forwards each line from its
// standard input to a loopback connection and each line that comes back to
// its standard output. It makes the same process hops as `brimvale mcp`
// (a pipe in, a loopback socket across, a pipe out) and nothing else, so
// the relay's cost is what `brimvale mcp` and the bridge add on top of it.
//
//   mcp_forward <port>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/lines.h"
#include "platform/net.h"

using namespace brimvale;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::ignore_broken_pipe();
  auto sock = platform::connect_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (!sock) return 1;
  platform::LineReader in(0);
  platform::LineReader back(sock->fd());
  std::string line;
  while (in.read(line) == platform::LineReader::Status::line) {
    if (!platform::write_all(*sock, line + "\n")) return 1;
    if (back.read(line) != platform::LineReader::Status::line) return 1;
    line += '\n';
    for (std::size_t off = 0; off < line.size();) {
      ssize_t n = write(1, line.data() + off, line.size() - off);
      if (n <= 0) return 1;
      off += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
