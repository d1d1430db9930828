// POSIX sockets. Every send uses MSG_NOSIGNAL so a closed peer is an error,
// not SIGPIPE; EINTR is retried everywhere.

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "kelvo/platform/net/tcp_stream.hpp"

namespace kelvo::platform {
namespace {

// Reads errno before anything else, because building the string could change it; for the same
// reason callers must come here straight after the failed call. EAGAIN and EWOULDBLOCK are what
// send and recv give when a socket time-out runs out, hence the flag.
NetError os_error(const char* op) {
  const int code = errno;
  return NetError{.operation = op, .os_code = code, .timed_out = code == EAGAIN || code == EWOULDBLOCK};
}

// A null pointer means the caller does not want the details, and the error is dropped.
void store(NetError* out, NetError e) {
  if (out) *out = std::move(e);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us, which keeps
// tv_usec below one million. For 0 both fields are zero, which the socket options take as no time
// limit.
std::optional<NetError> set_timeout(int fd, int option, std::uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return os_error("setsockopt");
  return std::nullopt;
}

}  // namespace

// The flag is tested first because a time-out may come with os_code 0, as from accept(), and would
// otherwise read as a closed connection.
std::string NetError::to_string() const {
  std::string s = operation;
  if (timed_out) return s + ": timed out";
  if (os_code == 0) return s + ": connection closed";
  s += ": ";
  s += std::strerror(os_code);
  return s;
}

// Closes the handle held so far before taking the new one. Without the self-check, moving a stream
// onto itself would close its own connection.
TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = INVALID;
  }
  return *this;
}

TcpStream TcpStream::connect_loopback(std::uint16_t port, NetError* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    store(error, os_error("socket"));
    return TcpStream();
  }
  // The stream owns the descriptor from here on, so the failure return below closes it.
  TcpStream s(fd);
  const sockaddr_in a = loopback(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    store(error, os_error("connect"));
    return TcpStream();
  }
  return s;
}

std::optional<NetError> TcpStream::set_nodelay(bool on) {
  const int v = on ? 1 : 0;
  if (::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) return os_error("setsockopt");
  return std::nullopt;
}

std::optional<NetError> TcpStream::set_send_timeout_ms(std::uint32_t ms) { return set_timeout(handle_, SO_SNDTIMEO, ms); }
std::optional<NetError> TcpStream::set_recv_timeout_ms(std::uint32_t ms) { return set_timeout(handle_, SO_RCVTIMEO, ms); }

// send may take part of the data, so the pointer and the remaining size move on together: if 4 of
// 10 bytes go out, the next call offers the other 6. A size of 0 succeeds without a call.
std::optional<NetError> TcpStream::write_all(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(handle_, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("send");
    }
    // With os_code left at 0 and no time-out, to_string() gives "send: connection closed".
    if (n == 0) return NetError{.operation = "send"};
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// A result of 0 is passed on without touching `error`. A capacity of 0 also yields 0, so a caller
// needs a non-empty buffer to recognise a closed peer.
long TcpStream::read_some(void* out, std::size_t capacity, NetError* error) {
  for (;;) {
    const ssize_t n = ::recv(handle_, out, capacity, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    store(error, os_error("recv"));
    return -1;
  }
}

// The new descriptor refers to the same socket, so options such as the time-outs are shared
// between the handles. F_DUPFD_CLOEXEC sets close-on-exec in the same step, leaving no gap in
// which a child process could inherit it.
TcpStream TcpStream::try_clone(NetError* error) const {
  const int fd = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    store(error, os_error("dup"));
    return TcpStream();
  }
  return TcpStream(fd);
}

// Acts on the connection, not on the descriptor: the handle stays open and still has to be closed.
void TcpStream::shutdown_both() noexcept {
  if (handle_ != INVALID) ::shutdown(handle_, SHUT_RDWR);
}

void TcpStream::close() noexcept {
  if (handle_ != INVALID) {
    ::close(handle_);
    // Makes a second close() do nothing; the system may already have given the old number to
    // another file.
    handle_ = INVALID;
  }
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = TcpStream::INVALID;
  }
  return *this;
}

TcpListener TcpListener::bind_loopback(std::uint16_t port, NetError* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    store(error, os_error("socket"));
    return TcpListener();
  }
  // Owned before bind and listen, so that both failure returns below close the descriptor.
  TcpListener l;
  l.handle_ = fd;
  const sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    store(error, os_error("bind"));
    return TcpListener();
  }
  if (::listen(fd, 8) != 0) {
    store(error, os_error("listen"));
    return TcpListener();
  }
  return l;
}

// Returns 0 if the system cannot name the address, for instance on a closed listener.
std::uint16_t TcpListener::local_port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// Waiting is left to poll because it takes the time limit; accept4 is called once poll reports
// something. poll passes over a negative descriptor, so a closed listener ends in the time-out
// result.
TcpStream TcpListener::accept(int timeout_ms, NetError* error) {
  pollfd p{.fd = handle_, .events = POLLIN, .revents = 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    store(error, os_error("poll"));
    return TcpStream();
  }
  if (rc == 0) {
    store(error, NetError{.operation = "accept", .os_code = 0, .timed_out = true});
    return TcpStream();
  }
  int fd;
  do {
    fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    store(error, os_error("accept"));
    return TcpStream();
  }
  return TcpStream(fd);
}

void TcpListener::close() noexcept {
  if (handle_ != TcpStream::INVALID) {
    ::close(handle_);
    handle_ = TcpStream::INVALID;
  }
}

}  // namespace kelvo::platform
