#include "kelvo/updater/release_query.hpp"

#include <memory>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "kelvo/updater/release.hpp"

namespace kelvo::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Collects the body and refuses the byte after the limit: returning less
// than was handed over makes the transfer fail with a write error, so an
// oversized answer is never buffered beyond one byte past the limit.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  if (bytes > ANSWER_SIZE_LIMIT - body->size()) return 0;
  body->append(data, bytes);
  return bytes;
}

// Adds every certificate of the PEM file to the connection's trust store.
// The library fills the same store with the system's authorities, so this
// can only widen what is trusted; verification itself stays on. A file that
// cannot be read, or holds no certificate, fails the request.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path->c_str(), "r"));
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (true) {
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    if (X509_STORE_add_cert(store, cert.get()) != 1) return CURLE_SSL_CACERT_BADFILE;
    ++added;
  }
  // The loop ends on the end of the file, which leaves an error queued.
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::optional<HttpReply> https_get(const std::string& url, const Settings& settings) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::nullopt;
  CURL* curl = handle.get();
  HttpReply reply;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTPGET, 1L);
  // The redirect response itself is the reply; it then fails the status check.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(REQUEST_TIMEOUT.count()));
  // Never time out name lookups with SIGALRM: a signal arriving in the
  // middle of the TLS code is not safe, and the threaded resolver needs none.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_WRITEFUNCTION, collect_body);
  set(CURLOPT_WRITEDATA, &reply.body);
  if (!settings.extra_ca_file.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
    set(CURLOPT_SSL_CTX_DATA, &settings.extra_ca_file);
  }
  if (!ok) return std::nullopt;
  if (curl_easy_perform(curl) != CURLE_OK) return std::nullopt;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK) return std::nullopt;
  return reply;
}

}  // namespace kelvo::updater
