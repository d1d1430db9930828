#pragma once
// A blocking HTTPS client for one thread at a time. It reports the answer's
// head before any of the body, hands the body over exactly as transferred
// (a content encoding such as gzip is never decoded here, and the
// "Content-Encoding" header is kept), never follows redirects and speaks
// only HTTPS. Server certificates are always verified against the system's
// certificate store; a setting may add authorities to that store (a test's
// own authority) but nothing turns verification off.
//
// Cost: one connection per client, reused between requests when the server
// keeps it open. A request blocks its thread for at most the request
// timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{3000};
  // The whole request, body included.
  std::chrono::milliseconds request_timeout{20000};
  // PEM certificates trusted in addition to the system store; empty for
  // none. A text without any certificate makes the client fail to build.
  std::string extra_ca_pem;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponseHead {
  int status = 0;
  std::vector<HttpHeader> headers;  // in the order received
  // The declared "Content-Length", when the answer has a valid one.
  std::optional<std::uint64_t> content_length;

  // First header of that name, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

// Receives one answer. Returning false from either call ends the transfer
// at once; the request then counts as completed, not failed.
class HttpResponseSink {
public:
  virtual ~HttpResponseSink() = default;
  virtual bool on_head(const HttpResponseHead& head) = 0;
  virtual bool on_body(std::span<const std::byte> chunk) = 0;
};

struct HttpError {
  enum class Kind {
    Build,     // the client could not be set up
    Request,   // connecting, TLS, sending, or the timeout before the head
    Body,      // the transfer failed after the head had arrived
    Status,    // made by status_error for a 4xx or 5xx answer
  };
  Kind kind = Kind::Request;
  std::string message;
  int status = 0;  // for Status
};

// "HTTP status client error (404 Not Found) for url (https://…)" or
// "HTTP status server error (503 Service Unavailable) for url (…)".
HttpError status_error(int status, std::string_view url);

class HttpClient {
public:
  static std::unique_ptr<HttpClient> create(const HttpClientSettings& settings, HttpError* error);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A GET with the given extra request headers. The sink sees the head of
  // the final answer (never an interim 1xx) and then the body in chunks.
  std::optional<HttpError> get(const std::string& url, const std::vector<HttpHeader>& headers,
                               HttpResponseSink& sink);

private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::platform
