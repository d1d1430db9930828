// The fetch against a loopback HTTPS server: a table of (disk state, server
// answer) -> (result or exact error text, record bytes, blob files), then
// the request forms, the size limits and a server that is not trusted.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cache_fixture.hpp"
#include "kelvo/game/asset_cache/fetch.hpp"
#include "kelvo/platform/https_test_server.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;
using platform::testing::HttpsTestServer;
using platform::testing::TestAuthority;
using platform::testing::TestRequest;
using platform::testing::TestResponse;

// A fixed clock value, so that the record a fetch writes can be compared as exact text.
constexpr std::uint64_t NOW = 1700000000;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Builds the expected text with the same to_json that save_record uses, so a comparison covers the
// whole file, including the check time.
std::string record_text(std::uint64_t checked, const std::string& etag, const std::optional<std::string>& blob,
                        bool revoked) {
  return Record{checked, etag, blob, revoked}.to_json();
}

// The tag goes out exactly as given. Callers add the quotes themselves, which lets the table send
// malformed tags too.
TestResponse asset(const std::string& body, const std::string& etag, std::vector<std::pair<std::string, std::string>> extra = {}) {
  TestResponse r{.body = body};
  r.headers.emplace_back("ETag", etag);
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

TestResponse status(int code, const std::string& reason) { return TestResponse{.status = code, .reason = reason}; }

// Calls fetch_asset directly, with no reader, worker or manifest in between, so each test sees its
// return value and the files it leaves.
class CacheFetch : public ::testing::Test {
protected:
  CacheFetch()
      : ca_("kelvo cache test authority"),
        server_(ca_.issue_server_identity("127.0.0.1"), [this](const TestRequest& r) { return answer_(r); }) {
    platform::HttpError err;
    // The test authority is passed as an extra certificate, without which the client would refuse
    // the loopback server.
    client_ = platform::HttpClient::create(platform::HttpClientSettings{.extra_ca_pem = ca_.certificate_pem()}, &err);
    EXPECT_TRUE(client_) << err.message;
  }

  fw::Expected<bool, FetchError> fetch(const std::string& name) {
    return fetch_asset(*client_, server_.origin(), root_.path(), name, [] { return NOW; });
  }

  TempRoot root_;
  TestAuthority ca_;
  // Declared before the server, so it exists before the first request can arrive and outlives the
  // server on destruction. A test that sets no answer gets a 500.
  std::function<TestResponse(const TestRequest&)> answer_ = [](const TestRequest&) { return status(500, "unset"); };
  HttpsTestServer server_;
  std::unique_ptr<platform::HttpClient> client_;
};

TEST_F(CacheFetch, table_of_disk_states_and_answers) {
  const std::string old_bytes = "old json bytes";
  const std::string new_bytes = "new json bytes";
  const std::string d_old = digest(old_bytes);
  const std::string d_new = digest(new_bytes);
  const std::string mesh = "KSP6 a mesh payload, stored decompressed";
  const std::string mesh_gz = gzip(mesh);
  const std::string etag_any = std::string(64, 'e');
  const std::string json = "city-travel.json";
  const std::string ksp = "ground-v11.ksp";

  // HeldOld holds other bytes than the server's new ones. BlobDeleted leaves a record whose blob
  // file is gone, and Revoked is a record without a blob.
  enum class Disk { Empty, Held, HeldOld, BlobDeleted, Revoked };
  struct Case {
    const char* what;
    std::string name;
    Disk disk;
    TestResponse answer;
    // True when the fetch changed what the cache holds for the name. A 304, a 200 with the bytes
    // already held and a 404 with no blob to lose all give false.
    std::optional<bool> changed;  // nothing: an error
    std::string error;
    // The exact text of the record afterwards. An empty string means no record file, because slurp
    // returns "" for a missing one.
    std::string record;
    std::set<std::string> blobs;
  };
  const std::string url = server_.origin() + "/__drovan/assets/" + json;
  // Rows that fail with a valid copy expect the check time 100 that hold wrote, so the record is
  // untouched. With the blob deleted, the record is reset to time 0 with no tag and no blob, even
  // when the request then fails. For a gzip mesh the record's tag is the digest of the compressed
  // bytes and its blob the digest of the inflated ones.
  const Case cases[] = {
      {"200 into an empty cache", json, Disk::Empty, asset(new_bytes, quoted(d_new)), true, "",
       record_text(NOW, d_new, d_new, false), {d_new}},
      {"200 of a gzip mesh", ksp, Disk::Empty, asset(mesh_gz, quoted(digest(mesh_gz)), {{"Content-Encoding", "gzip"}}),
       true, "", record_text(NOW, digest(mesh_gz), digest(mesh), false), {digest(mesh)}},
      {"200 replacing the held blob", json, Disk::HeldOld, asset(new_bytes, quoted(d_new)), true, "",
       record_text(NOW, d_new, d_new, false), {d_new}},
      {"200 with the bytes already held", json, Disk::Held, asset(new_bytes, quoted(d_new)), false, "",
       record_text(NOW, d_new, d_new, false), {d_new}},
      {"200 for a revoked name", json, Disk::Revoked, asset(new_bytes, quoted(d_new)), true, "",
       record_text(NOW, d_new, d_new, false), {d_new}},
      {"304 with a valid copy", json, Disk::Held, status(304, "Not Modified"), false, "",
       record_text(NOW, d_new, d_new, false), {d_new}},
      {"304 after the blob was deleted", json, Disk::BlobDeleted, status(304, "Not Modified"), std::nullopt,
       "Unconditional asset request returned 304", record_text(0, "", std::nullopt, false), {}},
      {"404 without a blob", json, Disk::Empty, status(404, "Not Found"), false, "",
       record_text(NOW, "", std::nullopt, true), {}},
      {"410 with a valid blob", json, Disk::Held, status(410, "Gone"), true, "", record_text(NOW, "", std::nullopt, true),
       {}},
      {"503", json, Disk::Held, status(503, "Busy"), std::nullopt,
       "HTTP status server error (503 Service Unavailable) for url (" + url + ")", record_text(100, d_new, d_new, false),
       {d_new}},
      {"503 after a reset", json, Disk::BlobDeleted, status(503, "Busy"), std::nullopt,
       "HTTP status server error (503 Service Unavailable) for url (" + url + ")",
       record_text(0, "", std::nullopt, false), {}},
      {"403", json, Disk::Empty, status(403, "No"), std::nullopt,
       "HTTP status client error (403 Forbidden) for url (" + url + ")", "", {}},
      {"entity tag without quotes", json, Disk::Empty, asset(new_bytes, d_new), std::nullopt, "missing asset digest", "",
       {}},
      {"weak entity tag", json, Disk::Empty, asset(new_bytes, "W/" + quoted(d_new)), std::nullopt,
       "missing asset digest", "", {}},
      {"uppercase entity tag", json, Disk::Empty,
       asset(new_bytes, quoted(std::string(64, 'A'))), std::nullopt, "missing asset digest", "", {}},
      {"no entity tag", json, Disk::Empty, TestResponse{.body = new_bytes}, std::nullopt, "missing asset digest", "", {}},
      {"redirect taken as the asset", json, Disk::Empty,
       TestResponse{.status = 301, .reason = "Moved", .headers = {{"Location", "https://elsewhere/"}}}, std::nullopt,
       "missing asset digest", "", {}},
      {"entity tag of other bytes", json, Disk::Held, asset(old_bytes, quoted(d_new)), std::nullopt,
       "checksum mismatch", record_text(100, d_new, d_new, false), {d_new}},
      {"mesh without gzip", ksp, Disk::Empty, asset(mesh, quoted(digest(mesh))), std::nullopt,
       "cell representation changed", "", {}},
      {"mesh with identity encoding", ksp, Disk::Empty,
       asset(mesh, quoted(digest(mesh)), {{"Content-Encoding", "identity"}}), std::nullopt,
       "cell representation changed", "", {}},
      {"mesh whose gzip is corrupt", ksp, Disk::Empty,
       asset(mesh_gz.substr(0, mesh_gz.size() / 2), quoted(digest(mesh_gz.substr(0, mesh_gz.size() / 2))),
             {{"Content-Encoding", "gzip"}}),
       std::nullopt, "unexpected end of file", "", {}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty cache, since rows share names and would otherwise see each
    // other's files.
    fs::remove_all(root_.path() / "records");
    fs::remove_all(root_.path() / "blobs");
    switch (c.disk) {
      case Disk::Empty:
        break;
      case Disk::Held:
        hold(root_.path(), c.name, new_bytes, d_new);
        break;
      case Disk::HeldOld:
        hold(root_.path(), c.name, old_bytes, d_old);
        break;
      case Disk::BlobDeleted:
        hold(root_.path(), c.name, new_bytes, d_new);
        // The record still names the blob, but read_verified_blob finds no file, so there is no
        // valid copy to make a conditional request with.
        fs::remove(blob_path(root_.path(), c.name, d_new));
        break;
      case Disk::Revoked:
        ASSERT_TRUE(save_record(root_.path(), c.name, Record{50, "", std::nullopt, true}).has_value());
        break;
    }
    // Captures the row by reference, which holds because the fetch finishes within the same pass
    // of the loop.
    answer_ = [&](const TestRequest&) { return c.answer; };
    const auto got = fetch(c.name);
    if (c.changed) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.changed);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    }
    // Checked after failures as well: what a failed fetch leaves on disk matters as much as its
    // error text.
    EXPECT_EQ(slurp(record_path(root_.path(), c.name)), c.record);
    EXPECT_EQ(blob_files(root_.path(), c.name), c.blobs);
  }
}

TEST_F(CacheFetch, requests_are_conditional_only_with_a_valid_copy_and_a_well_formed_tag) {
  const std::string bytes = "shader source";
  const std::string d = digest(bytes);
  answer_ = [](const TestRequest&) { return status(304, "Not Modified"); };

  // The blob is intact and the tag is a plain digest, the one combination here that allows a
  // conditional request.
  hold(root_.path(), "shaders/hair_cards.wesl", bytes, d);
  ASSERT_TRUE(fetch("shaders/hair_cards.wesl").has_value());
  hold(root_.path(), "rain.wesl", bytes, "W/\"weak\"");
  // A copy whose tag is not a digest is asked for unconditionally; a 304
  // still confirms the valid copy.
  EXPECT_EQ(fetch("rain.wesl").value(), false);
  hold(root_.path(), "clouds.wesl", bytes, d);
  answer_ = [](const TestRequest&) { return status(404, "Not Found"); };
  // A 404 for a name that was never held is a successful fetch that records a revocation, not an
  // error.
  ASSERT_TRUE(fetch("district-v22--37--24.ksp").has_value());

  const auto reqs = server_.requests();
  // Must hold before the entries are indexed below.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/__drovan/assets/shaders/hair_cards.wesl");
  // A shader is asked for unencoded, while the .ksp mesh below is asked for as gzip.
  EXPECT_EQ(*reqs[0].header("Accept-Encoding"), "identity");
  ASSERT_NE(reqs[0].header("If-None-Match"), nullptr);
  // The record keeps the bare digest, and the quotes are added when the header is sent.
  EXPECT_EQ(*reqs[0].header("If-None-Match"), "\"" + d + "\"");
  EXPECT_EQ(reqs[1].header("If-None-Match"), nullptr);
  EXPECT_EQ(reqs[2].target, "/__drovan/assets/district-v22--37--24.ksp");
  EXPECT_EQ(*reqs[2].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(reqs[2].header("If-None-Match"), nullptr);
}

TEST_F(CacheFetch, a_declared_length_at_the_limit_passes_and_one_more_is_refused_unread) {
  // Exactly the limit, which has to be accepted; the limit itself is inclusive.
  const std::string big(MAX_ASSET_BYTES, 'b');
  const std::string d = digest(big);
  answer_ = [&](const TestRequest&) { return asset(big, quoted(d)); };
  const auto at_limit = fetch("weapon-cedar.glb");
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
  EXPECT_TRUE(*at_limit);
  EXPECT_EQ(fs::file_size(blob_path(root_.path(), "weapon-cedar.glb", d)), MAX_ASSET_BYTES);

  answer_ = [&](const TestRequest&) {
    TestResponse r = asset("", quoted(d));
    r.framing = TestResponse::Framing::DeclaredLength;
    // Declares one byte too many but sends no body. The error below can then only come from the
    // declared length, as reading on would end in a cut-off body instead.
    r.declared_length = MAX_ASSET_BYTES + 1;
    return r;
  };
  EXPECT_EQ(fetch("weapon-reed.glb").error().message, "oversized asset");
  // The refusal comes before anything is saved, so the name has no record at all.
  EXPECT_FALSE(fs::exists(record_path(root_.path(), "weapon-reed.glb")));
}

TEST_F(CacheFetch, an_undeclared_body_over_the_limit_is_a_checksum_mismatch) {
  const std::string big(MAX_ASSET_BYTES + 1, 'c');
  answer_ = [&](const TestRequest&) {
    TestResponse r = asset(big, quoted(digest(big)));
    // No length is announced and the body ends when the connection closes, so the size shows only
    // while reading.
    r.framing = TestResponse::Framing::CloseDelimited;
    return r;
  };
  // The tag is the true digest of the full body, so the mismatch comes from the extra byte and not
  // from wrong content.
  EXPECT_EQ(fetch("weapon-rain.glb").error().message, "checksum mismatch");
  EXPECT_TRUE(blob_files(root_.path(), "weapon-rain.glb").empty());
}

TEST_F(CacheFetch, a_decompression_bomb_is_refused_without_a_blob) {
  // About 100 KB of gzip that inflates past the limit.
  const std::string bomb = gzip(std::string(MAX_ASSET_BYTES + 4096, '\0'));
  // Makes sure that the compressed body is small, so the refusal is about the inflated size.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  // The tag matches the compressed bytes, so the body passes the digest check and reaches the
  // inflating step.
  answer_ = [&](const TestRequest&) { return asset(bomb, quoted(digest(bomb)), {{"Content-Encoding", "gzip"}}); };
  // Differs from the "oversized asset" given for a declared length, which tells the two limits
  // apart.
  EXPECT_EQ(fetch("district-v22-0-0.ksp").error().message, "oversized cell");
  EXPECT_TRUE(blob_files(root_.path(), "district-v22-0-0.ksp").empty());
  EXPECT_FALSE(fs::exists(record_path(root_.path(), "district-v22-0-0.ksp")));

  // Exactly at the limit inflates and is stored.
  const std::string full(MAX_ASSET_BYTES, '\0');
  const std::string full_gz = gzip(full);
  answer_ = [&](const TestRequest&) { return asset(full_gz, quoted(digest(full_gz)), {{"Content-Encoding", "gzip"}}); };
  const auto ok = fetch("district-v22-0-1.ksp");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // The blob is named after the inflated bytes, although the server's tag was for the gzip ones.
  EXPECT_EQ(blob_files(root_.path(), "district-v22-0-1.ksp"), std::set<std::string>{digest(full)});
}

TEST_F(CacheFetch, a_server_with_an_unknown_certificate_is_refused) {
  // This authority is not among those the client was given, so the certificate it issues cannot be
  // verified.
  TestAuthority stranger("not our authority");
  HttpsTestServer other(stranger.issue_server_identity("127.0.0.1"),
                        [](const TestRequest&) { return asset("x", quoted(digest("x"))); });
  hold(root_.path(), "city-overview.kom", "overview", digest("overview"));
  // Called directly because the fixture's fetch goes to its own server.
  const auto got = fetch_asset(*client_, other.origin(), root_.path(), "city-overview.kom", [] { return NOW; });
  ASSERT_FALSE(got.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix is the client's own reason and is not pinned down.
  EXPECT_EQ(got.error().message.rfind("error sending request for url (" + other.origin() +
                                          "/__drovan/assets/city-overview.kom): ",
                                      0),
            0u)
      << got.error().message;
  // The connection fails during the TLS handshake, before any HTTP request reaches the handler.
  EXPECT_EQ(other.request_count(), 0u);
  // The held copy keeps its old check time of 100, so a failed connection does not count as a
  // check.
  EXPECT_EQ(slurp(record_path(root_.path(), "city-overview.kom")), record_text(100, digest("overview"), digest("overview"), false));
}

TEST_F(CacheFetch, a_body_cut_short_returns_the_client_error_and_keeps_the_held_copy) {
  hold(root_.path(), "windows.wesl", "held", digest("held"));
  const std::string body = "only part of it";
  answer_ = [&](const TestRequest&) {
    // The tag belongs to a longer body, as if the rest had been lost on the way.
    TestResponse r = asset(body, quoted(digest(body + " and the rest")));
    r.framing = TestResponse::Framing::DeclaredLength;
    // The body has 15 bytes and 115 are declared, so the client sees the connection end 100 bytes
    // early.
    r.declared_length = body.size() + 100;
    return r;
  };
  const auto got = fetch("windows.wesl");
  ASSERT_FALSE(got.has_value());
  // The read error must come through as it is, ahead of any digest comparison, which would also
  // fail on the partial bytes.
  EXPECT_EQ(got.error().message.rfind("error reading response body for url (" + server_.origin() +
                                          "/__drovan/assets/windows.wesl): ",
                                      0),
            0u)
      << got.error().message;
  EXPECT_EQ(slurp(record_path(root_.path(), "windows.wesl")), record_text(100, digest("held"), digest("held"), false));
  EXPECT_EQ(blob_files(root_.path(), "windows.wesl"), std::set<std::string>{digest("held")});
}

TEST_F(CacheFetch, a_blob_write_failure_is_returned_and_the_record_keeps_its_old_state) {
  const std::string bytes = "eye texture";
  // A file where the blob folder must go.
  spit(root_.path() / "blobs" / "scan-game" / "eye.jpg", "in the way");
  answer_ = [&](const TestRequest&) { return asset(bytes, quoted(digest(bytes))); };
  const auto got = fetch("scan-game/eye.jpg");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, std::generic_category().message(ENOTDIR));
  // No record may name a blob that could not be written, so the failed write has to leave the name
  // without one.
  EXPECT_FALSE(fs::exists(record_path(root_.path(), "scan-game/eye.jpg")));
}

}  // namespace
}  // namespace kelvo::game::asset_cache
