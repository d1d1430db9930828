// The cache as the framework's default asset source: a headless app with the
// cache reader installed loads through the asset server, names the name rule
// refuses go to the asset root, and change notices reload in place.

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "kelvo/game/asset_cache/fetch.hpp"
#include "kelvo/game/asset_cache/framework_source.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;

struct Blob {
  std::string text;
};

struct BlobError {
  std::string message;
};
void fw_display(std::string& out, const BlobError& e) { out += e.message; }

struct BlobLoader {
  using Asset = Blob;
  struct Settings {};
  using Error = BlobError;
  static std::span<const std::string_view> extensions() {
    static constexpr std::string_view exts[] = {"kom", "wesl", "txt"};
    return exts;
  }
  fw::Expected<Blob, BlobError> load(fw::Reader& reader, const Settings&, fw::LoadContext&) const {
    std::vector<std::byte> bytes;
    if (auto r = reader.read_to_end(bytes); !r) {
      std::string text;
      fw::write_display(text, r.error());
      return fw::unexpected(BlobError{text});
    }
    return Blob{to_text(bytes)};
  }
};

}  // namespace
}  // namespace kelvo::game::asset_cache

FW_TYPE_PATH(kelvo::game::asset_cache::Blob, "kelvo::game::asset_cache::Blob")
FW_TYPE_PATH(kelvo::game::asset_cache::BlobLoader, "kelvo::game::asset_cache::BlobLoader")
FW_TYPE_PATH(kelvo::game::asset_cache::BlobLoader::Settings, "kelvo::game::asset_cache::BlobLoader::Settings")

namespace kelvo::game::asset_cache {
namespace {

constexpr const char* OVERVIEW = "city-overview.kom";
constexpr const char* SHADER = "shaders/hair_cards.wesl";
// Listed by the manifest and held, but refused by the name rule (a blank).
constexpr const char* BLANK_NAME = "odd name.kom";

class CacheSource : public ::testing::Test {
protected:
  void SetUp() override {
    cache_root_ = root_.path() / "cache";
    asset_root_ = root_.path() / "assets";
    fs::create_directories(asset_root_);
    auto manifest = std::make_shared<AssetManifest>();
    for (const char* name : {OVERVIEW, SHADER, BLANK_NAME}) manifest->digests[name] = digest(name);
    // Checked just now: the refresh each first read sends is due in six
    // hours, so the worker makes no request. The address is a closed port
    // on this machine in case it ever did.
    const std::uint64_t now = system_unix_secs();
    hold(cache_root_, OVERVIEW, "KOM1 from the cache", digest("KOM1 from the cache"), now);
    hold(cache_root_, SHADER, "shader v1", digest("shader v1"), now);
    hold(cache_root_, BLANK_NAME, "held", digest("held"), now);
    spit(asset_root_ / OVERVIEW, "KOM1 from the asset root");
    spit(asset_root_ / "notes.txt", "plain file");
    cache_ = start_native_cache(cache_root_, asset_root_, std::move(manifest),
                                WorkerSettings{.server_base = "https://127.0.0.1:9", .extra_ca_pem = {}});
    // The notices come from the test instead of the worker.
    auto [tx, rx] = fw::unbounded<std::string>();
    notices_.emplace(std::move(tx));
    cache_.reloader = std::make_shared<ChangedAssetReloader>(std::move(rx));

    add_native_cache(app_, cache_);
    fw::AssetPlugin plugin;
    plugin.server_settings.inline_tasks = true;
    app_.add_plugins(std::move(plugin));
    fw::init_asset<Blob>(app_);
    fw::register_asset_loader(app_, BlobLoader{});
  }

  void TearDown() override {
    // The app's source owns the factory: once both are gone the request
    // queue closes and the worker ends.
    app_ = fw::App();
    cache_.factory.reset();
    EXPECT_TRUE(cache_.worker.join().has_value());
  }

  const fw::AssetServer& server() { return app_.world().resource<fw::AssetServer>(); }
  std::string text_of(const fw::Handle<Blob>& h) {
    const Blob* b = app_.world().resource<fw::Assets<Blob>>().get(h.id());
    return b ? b->text : "<none>";
  }

  TempRoot root_;
  fs::path cache_root_;
  fs::path asset_root_;
  NativeCache cache_;
  std::optional<fw::Sender<std::string>> notices_;
  fw::App app_;
};

TEST_F(CacheSource, loads_manifest_names_from_the_cache_and_other_paths_from_the_asset_root) {
  const fw::Handle<Blob> overview = server().load<Blob>(OVERVIEW);
  const fw::Handle<Blob> notes = server().load<Blob>("notes.txt");
  // Written with a backslash, the path still names the cached asset.
  const fw::Handle<Blob> shader = server().load<Blob>("shaders\\hair_cards.wesl");
  app_.update();
  ASSERT_TRUE(server().is_loaded(overview.id()));
  EXPECT_EQ(text_of(overview), "KOM1 from the cache");
  EXPECT_EQ(text_of(notes), "plain file");
  EXPECT_EQ(text_of(shader), "shader v1");
}

TEST_F(CacheSource, a_name_refused_by_the_name_rule_is_a_failed_load_from_the_asset_root) {
  const fw::Handle<Blob> odd = server().load<Blob>(BLANK_NAME);
  const fw::Handle<Blob> dotted = server().load<Blob>("./city-overview.kom");
  // Refused names go to the framework's file reader, which keeps them below
  // the asset root.
  spit(root_.path() / "outside.txt", "outside the asset root");
  const fw::Handle<Blob> climbing = server().load<Blob>("../outside.txt");
  app_.update();
  EXPECT_TRUE(server().get_load_state(climbing.id()).is_failed());
  const fw::LoadState odd_state = server().get_load_state(odd.id());
  ASSERT_TRUE(odd_state.is_failed());
  ASSERT_TRUE(odd_state.error);
  EXPECT_EQ(odd_state.error->kind, fw::AssetLoadError::Kind::Read);
  EXPECT_NE(odd_state.error->message.find("Path not found"), std::string::npos) << odd_state.error->message;
  // "./" is refused too: the asset root's copy is served, never the cache's.
  EXPECT_EQ(text_of(dotted), "KOM1 from the asset root");
}

TEST_F(CacheSource, a_change_notice_reloads_shaders_in_place_and_leaves_other_kinds) {
  const fw::Handle<Blob> shader = server().load<Blob>(SHADER);
  const fw::Handle<Blob> overview = server().load<Blob>(OVERVIEW);
  app_.update();
  ASSERT_EQ(text_of(shader), "shader v1");

  // What a background revalidation leaves: a new blob and record.
  const std::uint64_t now = system_unix_secs();
  hold(cache_root_, SHADER, "shader v2", digest("shader v2"), now);
  hold(cache_root_, OVERVIEW, "KOM1 v2", digest("KOM1 v2"), now);
  app_.update();
  EXPECT_EQ(text_of(shader), "shader v1") << "no notice, no reload";

  ASSERT_TRUE(notices_->send(SHADER).has_value());
  ASSERT_TRUE(notices_->send(OVERVIEW).has_value());
  app_.update();  // the reload step asks for the reload
  app_.update();  // the finished load is applied
  EXPECT_EQ(text_of(shader), "shader v2");
  EXPECT_EQ(text_of(overview), "KOM1 from the cache");
}

}  // namespace
}  // namespace kelvo::game::asset_cache
