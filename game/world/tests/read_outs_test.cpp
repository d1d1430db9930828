// The city world's small read-outs.

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/world/read_outs.hpp"

namespace kelvo::game {
namespace {

using hud::JsonValue;

TEST(ReadOuts, relief_count_car_centres_and_peers) {
  world::CitySurfaces s;
  for (std::uint64_t k : {1, 2, 3}) s.depth_images[k] = {};
  for (std::uint8_t mode : {0, 1}) {
    s.surface_settings[1] = mode;
    EXPECT_EQ(world::surface_relief_count(s), 0u);
  }
  // Modes 0 and 1 count nothing. The result is not the number of depth images: three of them under
  // mode 3 give 1, and four under mode 2 give 2.
  s.surface_settings[1] = 3;
  EXPECT_EQ(world::surface_relief_count(s), 1u);
  s.depth_images[7] = {};
  s.surface_settings[1] = 2;
  EXPECT_EQ(world::surface_relief_count(s), 2u);

  // Height plays no part in the distance: the second point sits 50 up, yet at 9.99 from centre a
  // it still counts.
  const car_centers::CarCenter centres[] = {{"a", {10, 0}, 0}, {"b", {100, 100}, 0}};
  EXPECT_FALSE(world::car_center_nearby(centres, {0, 5, 0}));  // exactly 10 away
  EXPECT_TRUE(world::car_center_nearby(centres, {0.01f, 50, 0}));
  EXPECT_FALSE(world::car_center_nearby({}, {0, 0, 0}));

  EXPECT_EQ(network::make_peer_record("a", "b", 1, 2, 3), (network::PeerRecord{"a", "b", {1, 2, 3}, false}));
}

}  // namespace
}  // namespace kelvo::game
