// Installation: off without KELVO_NATIVE_CACHE, on with it (also when
// empty), serving a held blob and ending its worker once the readers are
// gone.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cache_fixture.hpp"
#include "kelvo/game/asset_cache/install.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;

class EnvGuard {
public:
  EnvGuard() {
    if (const char* v = ::getenv(CACHE_ROOT_VARIABLE)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) ::setenv(CACHE_ROOT_VARIABLE, old_->c_str(), 1);
    else ::unsetenv(CACHE_ROOT_VARIABLE);
  }

private:
  std::optional<std::string> old_;
};

std::string read_all(ByteReader& r) {
  std::vector<std::byte> out;
  r.read_to_end(out);
  return to_text(out);
}

TEST(CacheInstall, without_the_variable_nothing_is_installed) {
  EnvGuard guard;
  ::unsetenv(CACHE_ROOT_VARIABLE);
  EXPECT_FALSE(install("assets").has_value());
}

TEST(CacheInstall, with_the_variable_the_cache_serves_and_its_worker_ends_with_the_readers) {
  EnvGuard guard;
  TempRoot root;
  const fs::path cache_root = root.path() / "cache";
  ::setenv(CACHE_ROOT_VARIABLE, cache_root.c_str(), 1);
  // Checked just now: the refresh this read sends is due in six hours, so
  // no request leaves the machine.
  hold(cache_root, "city-overview.kom", "KOM1 overview", digest("KOM1 overview"), system_unix_secs());
  spit(root.path() / "assets" / "hud.png", "png");
  std::optional<NativeCache> cache = install(root.path() / "assets");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(default_asset_server().rfind("https://", 0), 0u);
  {
    auto reader = cache->factory->make_cache_reader();
    EXPECT_EQ(read_all(**reader->read("city-overview.kom")), "KOM1 overview");
    EXPECT_EQ(read_all(**reader->read("hud.png")), "png");
  }
  cache->factory.reset();
  EXPECT_TRUE(cache->worker.join().has_value());
}

TEST(CacheInstall, an_empty_value_counts_as_set) {
  EnvGuard guard;
  ::setenv(CACHE_ROOT_VARIABLE, "", 1);
  std::optional<NativeCache> cache = install("assets");
  ASSERT_TRUE(cache.has_value());
  cache->factory.reset();
  EXPECT_TRUE(cache->worker.join().has_value());
}

}  // namespace
}  // namespace kelvo::game::asset_cache
