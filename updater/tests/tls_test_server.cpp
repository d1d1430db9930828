#include "tls_test_server.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace kelvo::updater::testing {

// The length is taken before handle() replaces "{port}" with the port's digits, so the placeholder
// belongs in headers such as Location and not in the body.
std::string http_response(int status, const std::string& reason, const std::string& body,
                          const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + "Content-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + "Connection: close\r\n" + extra_headers +
         "\r\n" + body;
}

TlsTestServer::TlsTestServer(const TlsIdentity& identity, std::vector<ScriptedReply> replies)
    : replies_(std::move(replies)) {
  // A client that gives up mid-reply must not kill the test with SIGPIPE;
  // the harness restores the default for the programs it starts.
  std::signal(SIGPIPE, SIG_IGN);

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) throw std::runtime_error("test server: SSL_CTX_new");
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  // The SSL_CTX takes its own references, so cert and key are freed below whether or not loading
  // worked.
  const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx_, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!loaded) throw std::runtime_error("test server: certificate or key");

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname() below writes the real one into address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server: listening socket");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer() {
  // The order matters: the thread uses listen_fd_ and ctx_ until it has been joined.
  stop_ = true;
  thread_.join();
  close(listen_fd_);
  SSL_CTX_free(ctx_);
}

std::vector<std::string> TlsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsTestServer::serve() {
  while (!stop_) {
    pollfd waiting{.fd = listen_fd_, .events = POLLIN, .revents = 0};
    // The 20 ms limit bounds how long an idle server takes to notice stop_.
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so a client that rejects the certificate shows up in
    // connections() though not in requests(). With two replies, connections 0, 1 and 2 get entries
    // 0, 1 and 1; replies_ must not be empty.
    const int index = connections_++;
    const ScriptedReply& reply = replies_[std::min<std::size_t>(static_cast<std::size_t>(index), replies_.size() - 1)];
    handle(fd, reply);
    close(fd);
  }
}

void TlsTestServer::wait_until_stopped() const {
  while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TlsTestServer::handle(int fd, const ScriptedReply& reply) {
  if (reply.kind == ScriptedReply::Kind::stall_before_handshake) {
    wait_until_stopped();
    return;
  }
  // A client that stops talking must not hold the server forever.
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return;
  }
  std::string head;
  char buffer[4096];
  // The head may arrive in several reads and the blank line may straddle two of them, hence the
  // search over all of head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = SSL_read(ssl, buffer, sizeof(buffer));
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // A client that refuses the certificate after the handshake sends nothing.
  if (head.find("\r\n\r\n") == std::string::npos) {
    SSL_free(ssl);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  if (reply.kind == ScriptedReply::Kind::stall_after_request) {
    wait_until_stopped();
  } else {
    std::string raw = reply.raw;
    for (std::size_t at = raw.find("{port}"); at != std::string::npos; at = raw.find("{port}")) {
      raw.replace(at, 6, std::to_string(port_));
    }
    std::size_t sent = 0;
    while (sent < raw.size()) {
      const int wrote = SSL_write(ssl, raw.data() + sent, static_cast<int>(raw.size() - sent));
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
}

}  // namespace kelvo::updater::testing
