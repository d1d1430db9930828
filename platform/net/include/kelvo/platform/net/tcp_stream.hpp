#pragma once
// A connected TCP socket. One owner; closing happens in the destructor.
// Calls block without a time limit unless a timeout was set; none of them
// raises a signal (a write to a connection the peer closed fails with an
// error instead of stopping the process).
//
// Two threads may each use their own handle to one connection (try_clone),
// which is how a reader and a writer share it without sharing a handle. The
// connection closes fully only when every handle is closed.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kelvo/platform/net/net_error.hpp"

namespace kelvo::platform {

class TcpStream {
public:
  using Native = int;
  static constexpr Native INVALID = -1;

  TcpStream() = default;
  explicit TcpStream(Native handle) noexcept : handle_(handle) {}
  TcpStream(TcpStream&& o) noexcept : handle_(o.handle_) { o.handle_ = INVALID; }
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // One attempt to 127.0.0.1:port with the system's own connect timeout.
  static TcpStream connect_loopback(std::uint16_t port, NetError* error = nullptr);

  bool is_open() const noexcept { return handle_ != INVALID; }
  Native native() const noexcept { return handle_; }

  std::optional<NetError> set_nodelay(bool on);
  // 0 = wait for ever. A send that cannot finish in time fails with
  // timed_out set.
  std::optional<NetError> set_send_timeout_ms(std::uint32_t ms);
  std::optional<NetError> set_recv_timeout_ms(std::uint32_t ms);

  // Writes every byte or fails; a partial write followed by an error is a
  // failure (the peer may have seen part of the data).
  std::optional<NetError> write_all(const void* data, std::size_t size);
  // Reads what is there, at most `capacity` bytes, waiting for at least one.
  // 0 means the peer closed its side; -1 an error (stored in `error`).
  long read_some(void* out, std::size_t capacity, NetError* error = nullptr);

  // A second handle to the same connection.
  TcpStream try_clone(NetError* error = nullptr) const;

  // Ends both directions of the connection for every handle (wakes a
  // thread blocked in read_some on another handle).
  void shutdown_both() noexcept;
  void close() noexcept;

private:
  Native handle_ = INVALID;
};

// A listening socket on 127.0.0.1.
class TcpListener {
public:
  TcpListener() = default;
  TcpListener(TcpListener&& o) noexcept : handle_(o.handle_) { o.handle_ = TcpStream::INVALID; }
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  // Port 0 lets the system choose; local_port() tells which.
  static TcpListener bind_loopback(std::uint16_t port, NetError* error = nullptr);

  bool is_open() const noexcept { return handle_ != TcpStream::INVALID; }
  std::uint16_t local_port() const;
  // Waits at most timeout_ms (negative: for ever) for one connection; an
  // invalid stream with timed_out set when none came.
  TcpStream accept(int timeout_ms, NetError* error = nullptr);
  void close() noexcept;

private:
  TcpStream::Native handle_ = TcpStream::INVALID;
};

}  // namespace kelvo::platform
