/*
 * Runs a small HTTPS server on one background thread. The constructor loads the identity, binds a
 * loopback port and starts serve(), which accepts a connection and passes it to handle() for the
 * TLS handshake, the request head, the handler and the answer. Test threads share the handler and
 * the recorded requests with it under a mutex, while the stop and stall flags and the connection
 * counter are atomic. As connections are served in turn, a stalled one keeps the others waiting
 * until the destructor sets the stop flag.
 */
#include "kelvo/platform/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace kelvo::platform::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Splits the head at its line ends. For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which
// gives the method "GET" and the target "/a?b=1". Later lines are cut at their first colon, so a
// value may hold colons itself; lines without one are skipped.
TestRequest parse_request(std::string head) {
  TestRequest r;
  std::size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (first) {
      first = false;
      const auto a = line.find(' ');
      const auto b = line.find(' ', a + 1);
      r.method = line.substr(0, a);
      r.target = line.substr(a + 1, b - a - 1);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  r.head = std::move(head);
  return r;
}

bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // SSL_write takes its length as an int, so a large body goes out in pieces of at most 1 MiB.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = SSL_write(ssl, data.data(), chunk);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

const std::string* TestRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return &v;
  }
  return nullptr;
}

HttpsTestServer::HttpsTestServer(const TlsIdentity& identity, TestHandler handler) : handler_(std::move(handler)) {
  // A client that gives up mid-body must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  if (ctx_ == nullptr || cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, key) != 1) {
    throw std::runtime_error("test server TLS set-up failed");
  }
  // The context holds its own references to the certificate and the key, so the local ones can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("test server listen failed");
  }
  // Binding to port 0 let the system choose; the real number is read back for port() and origin().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the context and the listening socket at once.
  thread_ = std::thread([this] { serve(); });
}

// The thread must be joined before the socket and the context it uses are released. If it is
// reading from a silent client, the join waits for that read to time out.
HttpsTestServer::~HttpsTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(ctx_);
}

std::string HttpsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// handle() copies the handler under the same lock, so a request already being answered keeps the
// old one.
void HttpsTestServer::set_handler(TestHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Read once per connection, just after it is accepted; clearing the flag does not release a
// connection already held.
void HttpsTestServer::set_stall_before_handshake(bool stall) { stall_before_handshake_ = stall; }

std::vector<TestRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpsTestServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpsTestServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short wait lets the loop notice the stop flag within about 20 ms when no client comes.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so stalled and refused connections are included.
    ++connections_;
    if (stall_before_handshake_) {
      wait_until_stopped();
    } else {
      handle(fd);
    }
    ::close(fd);
  }
}

void HttpsTestServer::wait_until_stopped() const {
  while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void HttpsTestServer::handle(int fd) {
  // A client that stops talking must not hold the server forever.
  timeval timeout{};
  timeout.tv_sec = 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    // A client that refuses our certificate ends here.
    SSL_free(ssl);
    // OpenSSL keeps its error queue per thread, and this thread serves the next connection too, so
    // old entries would carry over.
    ERR_clear_error();
    return;
  }
  std::string head;
  char buf[4096];
  // The end mark may be split between two reads, so the whole buffer is searched again. The size
  // limit ends the loop for a head that does not finish.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    SSL_free(ssl);
    ERR_clear_error();
    return;
  }
  // Keeps the blank line and drops what came after it; a request body is not passed to the
  // handler.
  head.resize(end + 4);
  TestRequest request = parse_request(head);
  // The handler is copied and then called without the lock, so it may itself call requests() or
  // set_handler(), which would otherwise deadlock. The current request is already recorded by
  // then. An exception that escapes the handler would end the process, as it runs on the server
  // thread.
  TestHandler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  const TestResponse r = handler(request);
  if (r.stall) {
    wait_until_stopped();
    SSL_free(ssl);
    ERR_clear_error();
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  switch (r.framing) {
    case TestResponse::Framing::ContentLength:
      out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      break;
    case TestResponse::Framing::DeclaredLength:
      // The length need not match the body: declaring 10 with a body of 4 bytes lets a test see
      // how a client treats an answer cut short.
      out += "Content-Length: " + std::to_string(r.declared_length) + "\r\n";
      break;
    case TestResponse::Framing::CloseDelimited:
      break;
  }
  out += "Connection: close\r\n\r\n";
  if (write_all(ssl, out) && !r.body.empty()) write_all(ssl, r.body);
  // Sends the TLS closing alert, by which a client can tell the proper end of a body without a
  // length from a broken connection.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace kelvo::platform::testing
