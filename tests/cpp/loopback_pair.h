#pragma once
// Both ends of a real connection on 127.0.0.1, for tests of the socket layer
// and of what reads from it.
#include <gtest/gtest.h>

#include <utility>

#include "platform/net.h"

namespace brimvale::testing {

struct LoopbackPair {
  platform::Listener listener;
  platform::Socket client;
  platform::Socket server;
};

// A listener on a port of the OS's choosing, a client connected to it and the
// server end it accepted; a step that fails is reported through EXPECT.
inline LoopbackPair connected_pair() {
  auto l = platform::bind_loopback();
  EXPECT_TRUE(l.ok());
  LoopbackPair p;
  p.listener = std::move(*l);
  auto c = platform::connect_loopback(p.listener.port);
  EXPECT_TRUE(c.ok());
  p.client = std::move(*c);
  auto s = platform::accept_connection(p.listener.socket);
  EXPECT_TRUE(s.ok());
  p.server = std::move(*s);
  return p;
}

}  // namespace brimvale::testing
