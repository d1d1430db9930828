#include "kelvo/lit_renderer/reference/clustered_decals.hpp"

#include <gtest/gtest.h>

namespace kelvo::lit_renderer::reference {
namespace {

// A decal box at the origin, scaled by 2 along x: local = world / (2, 1, 1).
constexpr Mat4 WIDE{{{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
constexpr Mat4 SHIFTED{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-3, 0, 0, 1}}};

TEST(ClusteredDecalReference, box_corners_map_to_the_uv_corners_and_bounds_are_inside) {
  const Mat4 decals[] = {WIDE, SHIFTED};
  const std::uint32_t ids[] = {0, 1};
  struct Row {
    Vec3 world;
    Vec2 uv;
  };
  // Local (0.5, -0.5, 0) -> uv (1, 1); local (-0.5, 0.5, 0) -> uv (0, 0); the box's faces count as inside.
  for (const Row& r : {Row{{1.0f, -0.5f, 0.0f}, {1, 1}}, Row{{-1.0f, 0.5f, 0.0f}, {0, 0}}, Row{{0, 0, 0.5f}, {0.5f, 0.5f}}}) {
    const auto hits = clustered_decals_at(decals, ids, r.world);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].decal, 0u);
    EXPECT_FLOAT_EQ(hits[0].uv.x, r.uv.x);
    EXPECT_FLOAT_EQ(hits[0].uv.y, r.uv.y);
  }
  EXPECT_TRUE(clustered_decals_at(decals, ids, {1.01f, 0, 0}).empty());
  // Overlapping boxes come back in the list's order.
  const std::uint32_t reversed[] = {1, 0};
  const Mat4 overlapping[] = {WIDE, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.8f, 0, 0, 1}}}};
  const auto both = clustered_decals_at(overlapping, reversed, {0.8f, 0, 0});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].decal, 1u);
  EXPECT_EQ(both[1].decal, 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
