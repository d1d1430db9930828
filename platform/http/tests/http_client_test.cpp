// The HTTPS client against a loopback server with an authority made here.

#include <gtest/gtest.h>

#include <string>

#include "kelvo/platform/http_client.hpp"
#include "kelvo/platform/https_test_server.hpp"

namespace kelvo::platform {
namespace {

using testing::HttpsTestServer;
using testing::TestAuthority;
using testing::TestRequest;
using testing::TestResponse;

// Sink that records what the client delivers and can ask it to stop: a false return from either
// callback is the stop request. With the defaults neither callback asks for a stop in these tests.
struct Collect : HttpResponseSink {
  HttpResponseHead head;
  std::string body;
  // Counts calls, since a default-constructed head alone would not show whether on_head ran.
  int heads = 0;
  std::size_t stop_after_bytes = SIZE_MAX;
  bool stop_at_head = false;
  bool on_head(const HttpResponseHead& h) override {
    head = h;
    ++heads;
    return !stop_at_head;
  }
  bool on_body(std::span<const std::byte> chunk) override {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    // The chunk is stored before the limit is tested, so the body may end up longer than
    // stop_after_bytes.
    return body.size() < stop_after_bytes;
  }
};

// Member order matters: the authority must exist before the server, whose identity it issues in
// the initializer list, and the client is destroyed before the server it talks to.
struct Fixture {
  TestAuthority ca{"kelvo test authority"};
  HttpsTestServer server;
  std::unique_ptr<HttpClient> client;

  explicit Fixture(testing::TestHandler h) : server(ca.issue_server_identity("127.0.0.1"), std::move(h)) {
    HttpError err;
    client = HttpClient::create(HttpClientSettings{.extra_ca_pem = ca.certificate_pem()}, &err);
    if (!client) ADD_FAILURE() << err.message;
  }
};

TEST(HttpClient, passes_the_body_as_transferred_and_keeps_the_encoding) {
  // A C string literal ends at its first NUL, so the NUL is appended as a separate one-character
  // string. The result is 3 + 1 + 16 = 20 bytes, and a transfer that treated the body as text
  // would lose its tail.
  const std::string gz = std::string("\x1f\x8b\x08") + std::string(1, '\0') + " not really gzip";
  Fixture f([&](const TestRequest&) {
    return TestResponse{.headers = {{"ETag", "\"abc\""}, {"Content-Encoding", "gzip"}}, .body = gz};
  });
  Collect sink;
  const auto err = f.client->get(f.server.origin() + "/__drovan/assets/a/b.ksp",
                                 {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"x\""}}, sink);
  ASSERT_FALSE(err.has_value()) << err->message;
  EXPECT_EQ(sink.head.status, 200);
  ASSERT_NE(sink.head.header("content-encoding"), nullptr);
  // The lookups use different letter case from each other and from the handler's "ETag", so they
  // also pin case-insensitive header names.
  EXPECT_EQ(*sink.head.header("Content-Encoding"), "gzip");
  EXPECT_EQ(*sink.head.header("etag"), "\"abc\"");
  // The length is that of the encoded bytes, which shows nothing was decoded on the way.
  EXPECT_EQ(sink.head.content_length, gz.size());
  EXPECT_EQ(sink.body, gz);
  const auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/__drovan/assets/a/b.ksp");
  ASSERT_NE(reqs[0].header("Accept-Encoding"), nullptr);
  EXPECT_EQ(*reqs[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(*reqs[0].header("If-None-Match"), "\"x\"");
}

TEST(HttpClient, redirects_reach_the_caller_and_errors_are_statuses_not_failures) {
  int n = 0;
  Fixture f([&](const TestRequest&) {
    ++n;
    // The first request gets the redirect and later ones get 503, so a client that followed the
    // Location would end with status 503 and a request count of 2.
    if (n == 1) return TestResponse{.status = 301, .reason = "Moved", .headers = {{"Location", "/elsewhere"}}};
    return TestResponse{.status = 503, .reason = "Busy", .body = "later"};
  });
  Collect a;
  ASSERT_FALSE(f.client->get(f.server.origin() + "/x", {}, a).has_value());
  EXPECT_EQ(a.head.status, 301);
  EXPECT_EQ(f.server.request_count(), 1u);
  Collect b;
  ASSERT_FALSE(f.client->get(f.server.origin() + "/x", {}, b).has_value());
  EXPECT_EQ(b.head.status, 503);
  // The wording depends on the status class: 5xx reads "server error", 4xx "client error".
  EXPECT_EQ(status_error(503, "https://h/x").message, "HTTP status server error (503 Service Unavailable) for url (https://h/x)");
  EXPECT_EQ(status_error(404, "u").message, "HTTP status client error (404 Not Found) for url (u)");
}

TEST(HttpClient, a_sink_can_stop_before_the_body_or_inside_it) {
  Fixture f([&](const TestRequest&) {
    // 3 << 20 is 3,145,728 bytes. Close-delimited framing announces no length, which is why
    // content_length is expected to be empty below.
    return TestResponse{.body = std::string(3 << 20, 'z'), .framing = TestResponse::Framing::CloseDelimited};
  });
  Collect at_head;
  at_head.stop_at_head = true;
  ASSERT_FALSE(f.client->get(f.server.origin() + "/big", {}, at_head).has_value());
  EXPECT_EQ(at_head.body, "");
  EXPECT_FALSE(at_head.head.content_length.has_value());
  Collect inside;
  inside.stop_after_bytes = 1000;
  ASSERT_FALSE(f.client->get(f.server.origin() + "/big", {}, inside).has_value());
  // The sink asks to stop once it holds 1000 bytes. Chunk sizes are up to the client, so the test
  // fixes a range rather than an exact size.
  EXPECT_GE(inside.body.size(), 1000u);
  EXPECT_LT(inside.body.size(), std::size_t{3} << 20);
}

TEST(HttpClient, refuses_a_certificate_from_an_unknown_authority) {
  TestAuthority other("some other authority");
  Fixture f([](const TestRequest&) { return TestResponse{.body = "secret"}; });
  HttpError err;
  // Creation succeeds, because a valid but unrelated authority is no build error; the mismatch
  // shows up when the request is made.
  auto stranger = HttpClient::create(HttpClientSettings{.extra_ca_pem = other.certificate_pem()}, &err);
  ASSERT_TRUE(stranger);
  Collect sink;
  const auto e = stranger->get(f.server.origin() + "/x", {}, sink);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, HttpError::Kind::Request);
  // No head arrived, so the refusal came before any response was delivered.
  EXPECT_EQ(sink.heads, 0);
  EXPECT_NE(e->message.find("error sending request for url (" + f.server.origin() + "/x): "), std::string::npos)
      << e->message;
  // Without any extra authority the system store alone does not know it either.
  auto plain = HttpClient::create(HttpClientSettings{}, &err);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->get(f.server.origin() + "/x", {}, sink).has_value());
  // Covers both attempts above: the server recorded no request from either client.
  EXPECT_EQ(f.server.request_count(), 0u);
}

TEST(HttpClient, speaks_only_https_and_rejects_a_pem_without_certificates) {
  HttpError err;
  // A PEM without a certificate fails at creation with kind Build, unlike the Request kind of a
  // failed transfer.
  EXPECT_FALSE(HttpClient::create(HttpClientSettings{.extra_ca_pem = "garbage"}, &err));
  EXPECT_EQ(err.kind, HttpError::Kind::Build);
  auto c = HttpClient::create(HttpClientSettings{}, &err);
  ASSERT_TRUE(c);
  Collect sink;
  // The plain http scheme must give an error and no head; the kind and text of that error are left
  // open here.
  const auto e = c->get("http://127.0.0.1:1/x", {}, sink);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(sink.heads, 0);
}

}  // namespace
}  // namespace kelvo::platform
