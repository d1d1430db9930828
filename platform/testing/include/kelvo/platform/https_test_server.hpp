#pragma once
// A loopback HTTPS server (127.0.0.1, a free port) for tests: one
// connection at a time, every answer closes its connection, and a handler
// decides each answer from the request. It records every request head and
// counts connections, and can play a server that stalls, before the TLS
// handshake or after the request, to test a client's time-outs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "kelvo/platform/test_authority.hpp"

namespace kelvo::platform::testing {

struct TestRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string head;  // the raw request head up to the blank line

  // First header of that name (ASCII case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct TestResponse {
  // How the body's end is told to the client.
  enum class Framing {
    ContentLength,   // "Content-Length" of the body's true size
    DeclaredLength,  // "Content-Length: declared_length", whatever is sent
    CloseDelimited,  // no length; the body ends when the connection closes
  };
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::ContentLength;
  std::uint64_t declared_length = 0;
  // Send nothing at all and hold the connection until the server stops.
  bool stall = false;
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

class HttpsTestServer {
public:
  HttpsTestServer(const TlsIdentity& identity, TestHandler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string origin() const;
  void set_handler(TestHandler handler);
  // While set, every new connection is accepted and held, without a word of
  // TLS, until the server stops.
  void set_stall_before_handshake(bool stall);
  std::vector<TestRequest> requests() const;
  std::size_t request_count() const;
  // Connections accepted, including those that never sent a request.
  std::size_t connection_count() const { return connections_.load(); }

private:
  void serve();
  void handle(int fd);
  void wait_until_stopped() const;

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stall_before_handshake_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  TestHandler handler_;
  std::vector<TestRequest> requests_;
  std::thread thread_;
};

}  // namespace kelvo::platform::testing
