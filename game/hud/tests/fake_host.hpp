#pragma once
// A HUD host stand-in on the loopback address: listens, accepts the game's
// connection, reads its lines and writes commands.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kelvo/platform/net/tcp_stream.hpp"

namespace kelvo::game::hud::testing {

class FakeHost {
public:
  FakeHost() : listener_(platform::TcpListener::bind_loopback(0)) {}

  std::uint16_t port() const { return listener_.local_port(); }

  bool accept(int timeout_ms = 10000) {
    conn_ = listener_.accept(timeout_ms);
    if (!conn_.is_open()) return false;
    (void)conn_.set_recv_timeout_ms(10000);
    return true;
  }

  // The next line without its line feed; "<closed>" at end of stream,
  // "<timeout>" when nothing came in time.
  std::string read_line() {
    for (;;) {
      const std::size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      char buf[4096];
      platform::NetError e;
      const long n = conn_.read_some(buf, sizeof buf, &e);
      if (n == 0) return "<closed>";
      if (n < 0) return e.timed_out ? "<timeout>" : "<error>";
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Bytes read but not yet returned as a line.
  const std::string& pending() const { return pending_; }

  bool write(const std::string& bytes) { return !conn_.write_all(bytes.data(), bytes.size()).has_value(); }

  void set_read_timeout_ms(std::uint32_t ms) { (void)conn_.set_recv_timeout_ms(ms); }
  void close() { conn_.close(); }
  platform::TcpStream& connection() { return conn_; }

private:
  platform::TcpListener listener_;
  platform::TcpStream conn_;
  std::string pending_;
};

}  // namespace kelvo::game::hud::testing
