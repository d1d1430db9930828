#pragma once
// A loopback HTTPS server that plays back scripted replies, one connection
// at a time, and records what each client asked.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "test_pki.hpp"

namespace kelvo::updater::testing {

struct ScriptedReply {
  enum class Kind {
    respond,                 // send `raw` after the request head, then close
    stall_after_request,     // complete TLS, read the request, never answer
    stall_before_handshake,  // accept the connection and never speak TLS
  };
  Kind kind = Kind::respond;
  std::string raw;  // the whole HTTP response; "{port}" becomes the server's port
};

// "HTTP/1.1 <status> <reason>" with Content-Length, Connection: close and
// any `extra_headers` (each ending in CRLF), then the body.
std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& extra_headers = {});

class TlsTestServer {
public:
  // The n-th connection gets replies[n], later ones the last reply.
  TlsTestServer(const TlsIdentity& identity, std::vector<ScriptedReply> replies);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // The complete request heads (up to and including the blank line) that
  // clients sent, in order.
  std::vector<std::string> requests() const;

private:
  void serve();
  void handle(int fd, const ScriptedReply& reply);
  void wait_until_stopped() const;

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<ScriptedReply> replies_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kelvo::updater::testing
