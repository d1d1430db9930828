// The cache reader: the name rule, what goes to the asset root, refresh
// registration once per run, fetch on demand through the request queue,
// and a whole cache started against a loopback HTTPS server.

#include <gtest/gtest.h>

#include <thread>

#include "cache_fixture.hpp"
#include "kelvo/game/asset_cache/cache_reader.hpp"
#include "kelvo/game/asset_cache/install.hpp"
#include "kelvo/platform/https_test_server.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;

std::string read_all(ByteReader& r) {
  std::vector<std::byte> out;
  r.read_to_end(out);
  return to_text(out);
}

TEST(CacheReaderNames, the_name_rule) {
  // The path is a std::string built with an explicit length where needed, so the case with a NUL
  // in the middle keeps all 8 bytes instead of ending at "nul".
  const struct {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"city-overview.kom", "city-overview.kom"},
      {"scan-game/eye.jpg", "scan-game/eye.jpg"},
      {"scan-game\\eye.jpg", "scan-game/eye.jpg"},
      {"district-v22--37--24.ksp", "district-v22--37--24.ksp"},
      {"A_z.0-9/...", "A_z.0-9/..."},
      {"./city-overview.kom", std::nullopt},
      {"shaders//hair_cards.wesl", std::nullopt},
      {"shaders\\\\hair_cards.wesl", std::nullopt},
      {"/city-overview.kom", std::nullopt},
      {"shaders/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/../city-overview.kom", std::nullopt},
      {"a/./b", std::nullopt},
      {"with space.jpg", std::nullopt},
      {"colon:.jpg", std::nullopt},
      {"query?.jpg", std::nullopt},
      {"caf\xc3\xa9.jpg", std::nullopt},
      {"bad\xff.jpg", std::nullopt},
      {std::string("nul\0.jpg", 8), std::nullopt},
  };
  // A backslash counts as a separator and comes back as a slash. Empty segments, "." and ".." are
  // refused rather than normalised away, while "..." is an ordinary segment.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(asset_name_of(fs::path(c.path)), c.name);
  }
}

// Reader and factory with no worker behind them. The test keeps the receiving end of the request
// queue, so requests stay queued until drain takes them out or a test thread answers them.
class CacheReaderTest : public ::testing::Test {
protected:
  CacheReaderTest() {
    asset_root_ = root_.path() / "assets";
    cache_root_ = root_.path() / "cache";
    fs::create_directories(asset_root_);
    auto m = std::make_shared<AssetManifest>();
    // These are the manifest names. A path such as hud.png or not-listed.ksp is not among them and
    // so is read from the asset root.
    for (const char* n : {"city-overview.kom", "scan-game/eye.jpg", "district-v22-1-2.ksp", "rivers.wesl"})
      m->digests[n] = std::string(64, '0');
    manifest_ = m;
    auto [tx, rx] = fw::bounded<CacheRequest>(REQUEST_QUEUE_CAPACITY);
    // Held by pointer so that a test can destroy the receiver early and close the channel.
    requests_ = std::make_unique<fw::Receiver<CacheRequest>>(std::move(rx));
    factory_ = std::make_unique<CacheReaderFactory>(std::move(tx), asset_root_, cache_root_, queued_, manifest_);
    reader_ = factory_->make_cache_reader();
  }

  // Takes what is queued without waiting. The queue is empty afterwards, so a second call sees
  // only requests made since the first.
  std::vector<CacheRequest> drain() {
    std::vector<CacheRequest> out;
    while (auto r = requests_->try_recv()) out.push_back(std::move(*r));
    return out;
  }
  // Skips every request that is not a refresh, so a test that must rule out fetches has to check
  // the size of the full list as well.
  static std::vector<std::string> refresh_names(const std::vector<CacheRequest>& reqs) {
    std::vector<std::string> out;
    for (const auto& r : reqs) {
      if (auto* x = std::get_if<RefreshRequest>(&r)) out.push_back(x->name);
    }
    return out;
  }

  // Declared first and therefore destroyed last: the reader and the factory are gone before the
  // folder is removed.
  TempRoot root_;
  fs::path asset_root_, cache_root_;
  std::shared_ptr<const AssetManifest> manifest_;
  std::shared_ptr<QueuedRefreshes> queued_ = std::make_shared<QueuedRefreshes>();
  std::unique_ptr<fw::Receiver<CacheRequest>> requests_;
  std::unique_ptr<CacheReaderFactory> factory_;
  std::unique_ptr<NativeCacheReader> reader_;
};

TEST_F(CacheReaderTest, paths_outside_the_manifest_and_metadata_go_to_the_asset_root) {
  spit(asset_root_ / "hud.png", "from the asset root");
  spit(asset_root_ / "city-overview.kom", "overview on disk");
  spit(asset_root_ / "district-v22-1-2.ksp.meta", "meta");
  hold(cache_root_, "city-overview.kom", "cached overview", digest("cached overview"));
  hold(cache_root_, "not-listed.ksp", "cached", digest("cached"));

  EXPECT_EQ(read_all(**reader_->read("hud.png")), "from the asset root");
  // Not in the manifest: the asset root, even though the cache holds it.
  EXPECT_EQ(reader_->read("not-listed.ksp").error(), ReadError::not_found("not-listed.ksp"));
  // A segment "." sends the manifest name to the asset root.
  EXPECT_EQ(read_all(**reader_->read("./city-overview.kom")), "overview on disk");
  // The cache serves the manifest name.
  EXPECT_EQ(read_all(**reader_->read("city-overview.kom")), "cached overview");

  const auto meta = reader_->read_meta_bytes("district-v22-1-2.ksp");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(to_text(*meta), "meta");
  // The name is cached, but metadata is looked up in the asset root only, and no .meta file for it
  // exists there.
  EXPECT_EQ(reader_->read_meta("city-overview.kom").error().kind, ReadError::Kind::NotFound);
  EXPECT_TRUE(reader_->is_directory(".").value());
  EXPECT_FALSE(reader_->is_directory("hud.png").value());
  // The three files written above with spit. The held blobs live below the cache root and do not
  // show up here.
  EXPECT_EQ(reader_->read_directory(".").value().size(), 3u);
  // Only the read answered by the cache registers a refresh. The reads of "./city-overview.kom"
  // and of the unlisted name leave nothing in the queue.
  EXPECT_EQ(refresh_names(drain()), std::vector<std::string>{"city-overview.kom"});
}

TEST_F(CacheReaderTest, a_cached_name_is_registered_for_revalidation_once_per_run) {
  hold(cache_root_, "scan-game/eye.jpg", "eye", digest("eye"));
  // Both spellings map to the same asset name, so three reads through two readers end in one
  // request.
  EXPECT_EQ(read_all(**reader_->read("scan-game\\eye.jpg")), "eye");
  EXPECT_EQ(read_all(**reader_->read("scan-game/eye.jpg")), "eye");
  // A second reader shares the set.
  auto other = factory_->make_cache_reader();
  EXPECT_EQ(read_all(**other->read("scan-game/eye.jpg")), "eye");
  EXPECT_EQ(refresh_names(drain()), std::vector<std::string>{"scan-game/eye.jpg"});
}

TEST_F(CacheReaderTest, a_revoked_name_is_not_found_without_a_fetch_and_still_revalidated) {
  // A revoked record names no blob.
  ASSERT_TRUE(save_record(cache_root_, "rivers.wesl", Record{5, "", std::nullopt, true}).has_value());
  // This file would be found if the reader fell back to the asset root for a revoked name.
  spit(asset_root_ / "rivers.wesl", "never from the asset root");
  EXPECT_EQ(reader_->read("rivers.wesl").error(), ReadError::not_found("rivers.wesl"));
  const auto reqs = drain();
  // Counts requests of all kinds. A fetch would be dropped by refresh_names, so only this line
  // shows that none was sent.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(refresh_names(reqs), std::vector<std::string>{"rivers.wesl"});
}

TEST_F(CacheReaderTest, a_full_queue_forgets_the_registration_so_a_later_read_retries) {
  hold(cache_root_, "city-overview.kom", "o", digest("o"));
  for (std::size_t i = 0; i < REQUEST_QUEUE_CAPACITY; ++i) {
    const std::string n = "f" + std::to_string(i) + ".ksp";
    hold(cache_root_, n, "x", digest("x"));
  }
  // The fixture's manifest is shared and const, so the extra names go into a copy.
  auto m = std::make_shared<AssetManifest>(*manifest_);
  for (std::size_t i = 0; i < REQUEST_QUEUE_CAPACITY; ++i) m->digests["f" + std::to_string(i) + ".ksp"] = "";
  // A second queue and a reader of its own, with capacity for exactly the refreshes of the "f"
  // names. The set of queued names is still the fixture's.
  auto [tx, rx] = fw::bounded<CacheRequest>(REQUEST_QUEUE_CAPACITY);
  NativeCacheReader r(tx, cache_root_, std::make_unique<FileSourceReader>(asset_root_), queued_, m);
  // Each read registers one refresh, and after the last one the queue has no free slot.
  for (std::size_t i = 0; i < REQUEST_QUEUE_CAPACITY; ++i) ASSERT_TRUE(r.read("f" + std::to_string(i) + ".ksp").has_value());
  // Still served while the queue is full.
  EXPECT_EQ(read_all(**r.read("city-overview.kom")), "o");
  // Frees one slot. The read before this could not queue its refresh; had its name stayed in the
  // set, the next read would not try again.
  ASSERT_TRUE(rx.try_recv().has_value());
  EXPECT_EQ(read_all(**r.read("city-overview.kom")), "o");
  std::vector<std::string> names;
  while (auto q = rx.try_recv()) names.push_back(std::get<RefreshRequest>(*q).name);
  // One request was taken out and one was added, so the count is back at the capacity, with the
  // late name at the end.
  ASSERT_EQ(names.size(), REQUEST_QUEUE_CAPACITY);
  EXPECT_EQ(names.back(), "city-overview.kom");
}

TEST_F(CacheReaderTest, without_a_worker_held_names_are_served_and_others_fail) {
  hold(cache_root_, "city-overview.kom", "o", digest("o"));
  // Destroying the receiver closes the channel. A held name needs no answer from a worker, whereas
  // a missing one has to send a fetch and gets the send error back.
  requests_.reset();
  EXPECT_EQ(read_all(**reader_->read("city-overview.kom")), "o");
  const auto e = reader_->read("district-v22-1-2.ksp");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), ReadError::io("district-v22-1-2.ksp", "sending into a closed channel"));
}

TEST_F(CacheReaderTest, fetch_on_demand_answers) {
  // A stand-in worker answering each Fetch as scripted.
  const auto run = [&](std::function<void(FetchRequest&)> answer) {
    // The read waits for the reply, so the answer has to come from another thread.
    std::thread worker([&] {
      auto req = requests_->recv();
      ASSERT_TRUE(req.has_value());
      answer(std::get<FetchRequest>(*req));
    });
    auto result = reader_->read("district-v22-1-2.ksp");
    // Joined before returning, because the thread refers to the answer function and the fixture by
    // reference.
    worker.join();
    return result;
  };
  auto failed = run([](FetchRequest& f) { (void)f.reply.try_send(fw::unexpected(CacheIoError{"checksum mismatch"})); });
  EXPECT_EQ(failed.error(), ReadError::io("district-v22-1-2.ksp", "checksum mismatch"));

  // Moving the reply end into a local destroys it unanswered. The waiting read must then end with
  // an error instead of hanging.
  auto dropped = run([](FetchRequest& f) { auto gone = std::move(f.reply); });
  EXPECT_EQ(dropped.error(), ReadError::io("district-v22-1-2.ksp", "receiving from an empty and closed channel"));

  // A successful reply does not itself decide the result: the reader goes by the record on disk,
  // which here says revoked.
  auto withdrawn = run([&](FetchRequest& f) {
    ASSERT_TRUE(save_record(cache_root_, f.name, Record{9, "", std::nullopt, true}).has_value());
    (void)f.reply.try_send(FetchReply{});
  });
  EXPECT_EQ(withdrawn.error(), ReadError::not_found("district-v22-1-2.ksp"));
  // Clears the revoked record. With it in place the next read would be answered from disk without
  // a fetch, and the thread waiting for one would not get it.
  fs::remove_all(cache_root_);

  auto served = run([&](FetchRequest& f) {
    // The blob and record must be on disk before the reply is sent, since the reply is what lets
    // the reader look for them.
    hold(cache_root_, f.name, "mesh", digest("mesh"));
    (void)f.reply.try_send(FetchReply{});
  });
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(read_all(**served), "mesh");
  // Fetched reads do not register a refresh.
  EXPECT_TRUE(drain().empty());
}

TEST(NativeCache, fetches_on_demand_over_https_then_serves_from_disk) {
  TempRoot root;
  platform::testing::TestAuthority ca("cache test authority");
  const std::string eye = "jpeg bytes of the eye";
  platform::testing::HttpsTestServer server(ca.issue_server_identity("127.0.0.1"), [&](const auto& req) {
    platform::testing::TestResponse r{.body = eye};
    // Any other target gets a 404, which is how gone.jpg can be in the manifest and still be
    // withdrawn by the server.
    if (req.target != "/__drovan/assets/scan-game/eye.jpg") return platform::testing::TestResponse{.status = 404};
    r.headers.emplace_back("ETag", "\"" + digest(eye) + "\"");
    return r;
  });
  auto manifest = std::make_shared<AssetManifest>();
  manifest->digests["scan-game/eye.jpg"] = digest(eye);
  manifest->digests["gone.jpg"] = digest(eye);
  NativeCache cache = start_native_cache(root.path() / "cache", root.path() / "assets", manifest,
                                         WorkerSettings{server.origin(), ca.certificate_pem()});
  {
    // The reader lives in this inner scope so that it is destroyed before the factory is reset and
    // the worker joined.
    auto reader = cache.factory->make_cache_reader();
    auto first = reader->read("scan-game\\eye.jpg");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(read_all(**first), eye);
    EXPECT_EQ(read_all(**reader->read("scan-game/eye.jpg")), eye);
    EXPECT_EQ(reader->read("gone.jpg").error(), ReadError::not_found("gone.jpg"));
    // One request for the image and one for gone.jpg. The second read of the image came from disk
    // and added none.
    EXPECT_EQ(server.request_count(), 2u);
    // The 404 was written down as a revocation, not just passed on as an error.
    EXPECT_TRUE(load_record(root.path() / "cache", "gone.jpg").revoked);
  }
  cache.factory.reset();
  EXPECT_TRUE(cache.worker.join().has_value());
}

TEST(NativeCache, an_unwritable_cache_fails_each_read_with_the_write_error_and_fetches_again) {
  TempRoot root;
  platform::testing::TestAuthority ca("cache test authority");
  const std::string mesh = "KSP6";
  const std::string gz = gzip(mesh);
  platform::testing::HttpsTestServer server(ca.issue_server_identity("127.0.0.1"), [&](const auto&) {
    platform::testing::TestResponse r{.body = gz};
    // The tag is the digest of the gzip bytes as sent, while the manifest entry below is the
    // digest of the inflated mesh.
    r.headers = {{"ETag", "\"" + digest(gz) + "\""}, {"Content-Encoding", "gzip"}};
    return r;
  });
  // The cache root is a file: no folder can be made below it.
  spit(root.path() / "cache", "a file");
  auto manifest = std::make_shared<AssetManifest>();
  manifest->digests["ground-rivers.ksp"] = digest(mesh);
  NativeCache cache = start_native_cache(root.path() / "cache", root.path() / "assets", manifest,
                                         WorkerSettings{server.origin(), ca.certificate_pem()});
  {
    auto reader = cache.factory->make_cache_reader();
    // Nothing could be stored the first time, so the second read has to go to the server again,
    // which the request count of 2 confirms.
    for (int i = 0; i < 2; ++i) {
      const auto r = reader->read("ground-rivers.ksp");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), ReadError::io("ground-rivers.ksp", std::generic_category().message(ENOTDIR)));
    }
    EXPECT_EQ(server.request_count(), 2u);
  }
  cache.factory.reset();
  EXPECT_TRUE(cache.worker.join().has_value());
}

}  // namespace
}  // namespace kelvo::game::asset_cache
