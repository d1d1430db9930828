// The per-frame reload step: at most four notices a frame, and only shader
// sources and images are reloaded in place.

#include <gtest/gtest.h>

#include "kelvo/game/asset_cache/changed_assets.hpp"

namespace kelvo::game::asset_cache {
namespace {

TEST(ChangedAssets, at_most_four_notices_a_frame) {
  auto [tx, rx] = fw::unbounded<std::string>();
  ChangedAssetReloader reloader(std::move(rx));
  for (const char* n : {"a.png", "b.png", "c.png", "d.png", "e.png"}) ASSERT_TRUE(tx.try_send(n).has_value());
  std::vector<std::string> reloaded;
  const auto reload = [&](const std::string& p) { reloaded.push_back(p); };
  reloader.run(reload);
  EXPECT_EQ(reloaded, (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png"}));
  reloader.run(reload);
  EXPECT_EQ(reloaded.back(), "e.png");
  EXPECT_EQ(reloaded.size(), 5u);
  reloader.run(reload);
  EXPECT_EQ(reloaded.size(), 5u);
  // A closed queue is simply empty.
  { auto gone = std::move(tx); }
  reloader.run(reload);
  EXPECT_EQ(reloaded.size(), 5u);
}

TEST(ChangedAssets, only_shaders_and_images_reload_in_place) {
  auto [tx, rx] = fw::unbounded<std::string>();
  ChangedAssetReloader reloader(std::move(rx));
  // Dropped names still count towards the frame's four.
  for (const char* n : {"city-travel.json", "district-v22-1-1.ksp", "shaders/hair_cards.wesl", "scan-game/eye.jpg",
                        "shaders/hair_physics.wgsl", "x.webp", "EYE.JPG"})
    ASSERT_TRUE(tx.try_send(n).has_value());
  std::vector<std::string> reloaded;
  const auto reload = [&](const std::string& p) { reloaded.push_back(p); };
  reloader.run(reload);
  EXPECT_EQ(reloaded, (std::vector<std::string>{"shaders/hair_cards.wesl", "scan-game/eye.jpg"}));
  reloader.run(reload);
  EXPECT_EQ(reloaded, (std::vector<std::string>{"shaders/hair_cards.wesl", "scan-game/eye.jpg",
                                                "shaders/hair_physics.wgsl", "x.webp"}));
  EXPECT_FALSE(reloads_in_place("a.PNG"));
  EXPECT_FALSE(reloads_in_place("png"));
  EXPECT_TRUE(reloads_in_place(".png"));
}

}  // namespace
}  // namespace kelvo::game::asset_cache
