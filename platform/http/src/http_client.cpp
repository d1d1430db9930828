/*
 * Runs HTTPS GETs on one curl handle and turns curl's callbacks into calls on the caller's sink.
 * create sets the options that last for the client's life, while get resets the per-request
 * fields, performs the transfer and sorts its outcome. During the transfer on_header gathers
 * status and headers until a final head is complete and passes it on, then on_body forwards the
 * chunks. Both callbacks record a sink's refusal in stopped, which lets get tell a wanted stop
 * from a failed transfer.
 */
#include "kelvo/platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace kelvo::platform {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Also drops the CR LF that curl leaves on each header line, so the blank line ending a head
// becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Reading stops at the first read that yields no certificate. An empty result therefore also
// covers a BIO that could not be made, and create reports it as a Build error.
std::vector<X509Ptr> parse_pem_certificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  // The BIO reads pem's own memory without copying it, so pem must outlive the loop.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return out;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the read that ends the loop leaves an end-of-data error
  return out;
}

}  // namespace

const std::string* HttpResponseHead::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name)) return &h.value;
  }
  return nullptr;
}

HttpError status_error(int status, std::string_view url) {
  // Anything outside 400 to 499 gets the server wording, so callers should pass only 4xx and 5xx:
  // 404 reads "client error", 503 "server error".
  const bool client = status >= 400 && status < 500;
  std::string msg = client ? "HTTP status client error (" : "HTTP status server error (";
  msg += std::to_string(status);
  msg += ' ';
  msg += reason_phrase(status);
  msg += ") for url (";
  msg += url;
  msg += ')';
  return HttpError{HttpError::Kind::Status, std::move(msg), status};
}

// curl keeps raw pointers to this object and its error_buffer, so it must stay at one address. It
// lives on the heap, and handing over the unique_ptr does not move it.
struct HttpClient::Impl {
  CURL* curl = nullptr;
  std::vector<X509Ptr> extra_cas;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Per request.
  HttpResponseSink* sink = nullptr;
  HttpResponseHead head;
  bool head_done = false;
  bool stopped = false;

  ~Impl() {
    // Runs before the members are destroyed, so error_buffer and extra_cas still exist while curl
    // shuts the connection down.
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // curl calls this once per complete header line. Returning n accepts the line; any other count
  // makes curl abort the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (self->head_done) return n;  // trailers
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line starts a new head (after an interim 1xx answer).
      self->head = HttpResponseHead{};
      const auto sp = line.find(' ');
      int status = 0;
      if (sp != std::string_view::npos) {
        // The three characters after the first space: "HTTP/1.1 404 Not Found" and "HTTP/2 404"
        // both give 404. Without a readable number the status stays 0.
        const std::string_view code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), status);
      }
      self->head.status = status;
      return n;
    }
    const std::string_view body = trim(line);
    if (body.empty()) {
      // An interim answer ends with a blank line too; leaving head_done false lets the next status
      // line start the real head.
      if (self->head.status >= 100 && self->head.status < 200) return n;
      // Set before the sink is called, so a sink that stops at the head still counts as having
      // received an answer.
      self->head_done = true;
      if (!self->sink->on_head(self->head)) {
        self->stopped = true;
        return 0;
      }
      return n;
    }
    const auto colon = body.find(':');
    if (colon == std::string_view::npos) return n;
    HttpHeader h{std::string(trim(body.substr(0, colon))), std::string(trim(body.substr(colon + 1)))};
    // The first valid value wins. An unusable one leaves the field unset, so a later header may
    // still fill it.
    if (iequals(h.name, "content-length") && !self->head.content_length) {
      std::uint64_t v = 0;
      const char* b = h.value.data();
      const char* e = b + h.value.size();
      const auto r = std::from_chars(b, e, v);
      // The whole text must be digits that fit 64 bits: "120" is taken, while "120x" stops early
      // and "-1" does not parse. The header itself is kept in the list either way.
      if (!h.value.empty() && r.ec == std::errc() && r.ptr == e) self->head.content_length = v;
    }
    self->head.headers.push_back(std::move(h));
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    if (!self->sink->on_body(std::as_bytes(std::span(data, n)))) {
      self->stopped = true;
      return 0;
    }
    return n;
  }

  // Runs before every TLS handshake, after curl has loaded the system store:
  // the extra authorities are added to that store, never put in its place.
  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    // The store belongs to the SSL_CTX and is only borrowed here. Adding a certificate takes a
    // reference of its own, so extra_cas stays usable for the next handshake.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const X509Ptr& cert : self->extra_cas) {
      // Adding a certificate that is already present fails harmlessly; a
      // failure can only make verification stricter.
      X509_STORE_add_cert(store, cert.get());
    }
    // OpenSSL's error queue is per thread; a leftover entry could be mistaken for a failure of the
    // handshake that follows.
    ERR_clear_error();
    return CURLE_OK;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient> HttpClient::create(const HttpClientSettings& settings, HttpError* error) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  // Runs once per process even when several threads create clients together. The result is kept,
  // so a failed setup fails every later create as well.
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto fail = [&](std::string msg) -> std::unique_ptr<HttpClient> {
    if (error != nullptr) *error = HttpError{HttpError::Kind::Build, std::move(msg), 0};
    return nullptr;
  };
  if (global_result != CURLE_OK) return fail(std::string("http client setup failed: ") + curl_easy_strerror(global_result));

  auto impl = std::make_unique<Impl>();
  if (!settings.extra_ca_pem.empty()) {
    impl->extra_cas = parse_pem_certificates(settings.extra_ca_pem);
    if (impl->extra_cas.empty()) return fail("http client setup failed: no certificate in the extra authorities");
  }
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return fail("http client setup failed: curl_easy_init");
  CURL* c = impl->curl;
  bool ok = true;
  // After the first refusal ok stays false and later options are skipped; the single check below
  // covers them all. curl_easy_setopt is variadic, so numbers must be passed as long.
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  set(CURLOPT_USERAGENT, "kelvo");
  set(CURLOPT_ERRORBUFFER, impl->error_buffer);
  set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
  set(CURLOPT_HEADERDATA, impl.get());
  set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
  set(CURLOPT_WRITEDATA, impl.get());
  // Hooked in only when there is something to add, so a curl build that refuses this callback can
  // still serve clients without extra authorities.
  if (!impl->extra_cas.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_ctx);
    set(CURLOPT_SSL_CTX_DATA, impl.get());
  }
  if (!ok) return fail("http client setup failed: an option was refused");
  // The constructor is private, which make_unique cannot reach.
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

std::optional<HttpError> HttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers,
                                         HttpResponseSink& sink) {
  Impl& im = *impl_;
  im.sink = &sink;
  im.head = HttpResponseHead{};
  im.head_done = false;
  im.stopped = false;
  // curl does not fill the buffer for every error, so old text could otherwise be reported for
  // this request.
  im.error_buffer[0] = '\0';

  curl_slist* list = nullptr;
  for (const HttpHeader& h : headers) {
    const std::string line = h.name + ": " + h.value;
    // Append copies the line but returns null on failure without freeing the list, so the old head
    // is kept until success is known.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return HttpError{HttpError::Kind::Request, "error building request for url (" + url + ")", 0};
    }
    list = next;
  }
  curl_easy_setopt(im.curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(im.curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(im.curl, CURLOPT_URL, url.c_str());
  const CURLcode rc = curl_easy_perform(im.curl);
  // curl stores only the pointer to the list. It must live through the transfer, and the handle
  // must forget it before it is freed.
  curl_easy_setopt(im.curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  im.sink = nullptr;

  // A callback returning 0 surfaces as CURLE_WRITE_ERROR; with stopped set, that is the sink's own
  // choice and counts as completion.
  if (rc == CURLE_OK || (im.stopped && rc == CURLE_WRITE_ERROR)) {
    if (!im.head_done) {
      return HttpError{HttpError::Kind::Request, "error sending request for url (" + url + "): no answer", 0};
    }
    return std::nullopt;
  }
  std::string detail = im.error_buffer[0] != '\0' ? std::string(im.error_buffer) : curl_easy_strerror(rc);
  // The same curl error, a timeout for example, is a Body error once the final head has arrived
  // and a Request error before that.
  if (im.head_done) {
    return HttpError{HttpError::Kind::Body, "error reading response body for url (" + url + "): " + detail, 0};
  }
  return HttpError{HttpError::Kind::Request, "error sending request for url (" + url + "): " + detail, 0};
}

}  // namespace kelvo::platform
