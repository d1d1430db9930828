// The file reader the cache falls back to: files below its root only, as the
// framework's file reader.

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "kelvo/game/asset_cache/source_reader.hpp"

namespace kelvo::game::asset_cache {
namespace {

using namespace testing;

// The files outside the root really exist, so not_found can come only from the path rule and not
// from a missing file.
TEST(FileSourceReader, paths_that_leave_the_root_are_not_found) {
  TempRoot root;
  const fs::path assets = root.path() / "assets";
  fs::create_directories(assets / "ui");
  spit(assets / "ui" / "hud.png", "inside");
  spit(assets / "ui" / "hud.png.meta", "meta");
  spit(root.path() / "secret.txt", "outside");
  spit(root.path() / "secret.txt.meta", "outside");
  FileSourceReader reader(assets);

  // A ".." is allowed as long as the path stays below the root.
  auto inside = reader.read("ui/../ui/hud.png");
  ASSERT_TRUE(inside.has_value());
  std::vector<std::byte> got;
  (*inside)->read_to_end(got);
  EXPECT_EQ(got.size(), 6u);
  EXPECT_TRUE(reader.read_meta("ui/hud.png").has_value());
  EXPECT_TRUE(reader.is_directory("ui").has_value());

  // The absolute path matters because joining it to the root with "/" would discard the root. The
  // plain folder is refused by read alone.
  for (const fs::path& bad : {fs::path("../secret.txt"), fs::path("ui/../../secret.txt"), root.path() / "secret.txt",
                              fs::path("ui")}) {
    SCOPED_TRACE(bad);
    const auto r = reader.read(bad);
    ASSERT_FALSE(r.has_value());
    // The error carries the path as the caller gave it, not a resolved one.
    EXPECT_EQ(r.error(), ReadError::not_found(bad));
    // As a folder below the root, "ui" is valid for the directory calls.
    if (bad != fs::path("ui")) {
      EXPECT_EQ(reader.read_meta(bad).error(), ReadError::not_found(fs::path(bad) += ".meta"));
      EXPECT_EQ(reader.read_directory(bad).error(), ReadError::not_found(bad));
      EXPECT_EQ(reader.is_directory(bad).error(), ReadError::not_found(bad));
    }
  }
  EXPECT_EQ(reader.read_directory("..").error(), ReadError::not_found(".."));
}

}  // namespace
}  // namespace kelvo::game::asset_cache
