/*
 * Exercises the stream and the listener over real loopback sockets, with both ends of a connection
 * held by the test's own thread. Listeners bind to port 0 and the client asks for the port chosen,
 * so tests do not compete for a fixed number.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kelvo/platform/net/tcp_stream.hpp"

namespace kelvo::platform {
namespace {

TEST(TcpStream, loopback_round_trip_and_clone_reads_what_the_peer_wrote) {
  TcpListener listener = TcpListener::bind_loopback(0);
  ASSERT_TRUE(listener.is_open());
  const std::uint16_t port = listener.local_port();
  ASSERT_NE(port, 0);
  // Connecting before accept() works on one thread because the system completes the connection in
  // the listener's queue.
  TcpStream client = TcpStream::connect_loopback(port);
  ASSERT_TRUE(client.is_open());
  EXPECT_FALSE(client.set_nodelay(true).has_value());
  TcpStream server = listener.accept(5000);
  ASSERT_TRUE(server.is_open());

  ASSERT_FALSE(client.write_all("hello\n", 6).has_value());
  TcpStream reader = server.try_clone();
  ASSERT_TRUE(reader.is_open());
  char buf[16];
  std::string got;
  // TCP keeps no message boundaries, so the six bytes may arrive in several reads.
  while (got.size() < 6) {
    const long n = reader.read_some(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "hello\n");

  client.close();
  EXPECT_EQ(reader.read_some(buf, sizeof buf), 0);
}

TEST(TcpStream, writing_to_a_closed_peer_fails_without_a_signal) {
  TcpListener listener = TcpListener::bind_loopback(0);
  TcpStream client = TcpStream::connect_loopback(listener.local_port());
  TcpStream server = listener.accept(5000);
  server.close();
  std::string block(1 << 16, 'x');
  bool failed = false;
  // The first blocks may still be accepted into the send buffer before the peer's reset arrives,
  // so the write is repeated until it fails.
  for (int i = 0; i < 100 && !failed; ++i) failed = client.write_all(block.data(), block.size()).has_value();
  EXPECT_TRUE(failed);
}

TEST(TcpStream, connect_to_a_port_nobody_listens_on_fails) {
  std::uint16_t port;
  {
    // The listener closes at the end of this scope, which leaves a port number that was just free.
    TcpListener l = TcpListener::bind_loopback(0);
    port = l.local_port();
  }
  NetError e;
  EXPECT_FALSE(TcpStream::connect_loopback(port, &e).is_open());
  EXPECT_EQ(e.operation, "connect");
  EXPECT_FALSE(TcpStream::connect_loopback(0, &e).is_open());
}

TEST(TcpListener, accept_times_out) {
  TcpListener l = TcpListener::bind_loopback(0);
  NetError e;
  EXPECT_FALSE(l.accept(10, &e).is_open());
  EXPECT_TRUE(e.timed_out);
}

}  // namespace
}  // namespace kelvo::platform
