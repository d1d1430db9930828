#include "kelvo/lit_renderer/reference/ssao.hpp"

#include <gtest/gtest.h>

#include "kelvo/lit_renderer/reference/pbr_functions.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

TEST(SsaoReference, weighted_average_drops_what_lies_far_behind_the_nearest) {
  EXPECT_FLOAT_EQ(ssao_weighted_average(0.5f, 0.5f, 0.5f, 0.5f), 0.5f);
  // Within the falloff start everything weighs 1.
  EXPECT_NEAR(ssao_weighted_average(0.1f, 0.2f, 0.1f, 0.2f), 0.15f, 1e-6f);
  // Far behind: weight 0, the nearest alone.
  EXPECT_FLOAT_EQ(ssao_weighted_average(0.1f, 5.0f, 5.0f, 5.0f), 0.1f);
}

TEST(SsaoReference, edge_weights_pack_and_separate_surfaces) {
  const float c = 1.0f;
  // Even slope: the slope correction makes every difference 0.
  const Vec4 slope = ssao_edge_weights(c, c - 0.1f, c + 0.1f, c - 0.2f, c + 0.2f);
  EXPECT_FLOAT_EQ(slope.x, 1.0f);
  EXPECT_FLOAT_EQ(slope.w, 1.0f);
  // At least 1.25 x 0.011 x centre away: an edge; at most 0.25 x: the same surface.
  // (A ridge, so the slope correction leaves the differences.)
  const Vec4 e = ssao_edge_weights(c, c + 1.25f * 0.011f, c + 1.25f * 0.011f, c + 0.25f * 0.011f, c + 0.25f * 0.011f);
  EXPECT_NEAR(e.x, 0.0f, 1e-5f);
  EXPECT_NEAR(e.z, 1.0f, 1e-5f);
  const std::uint32_t packed = ssao_pack_edges({0.0f, 1.0f, 0.5f, 0.25f});
  EXPECT_EQ(packed & 0xFFu, 0u);
  EXPECT_EQ((packed >> 8) & 0xFFu, 255u);
  const Vec4 back = ssao_unpack_edges(packed);
  EXPECT_NEAR(back.z, 0.5f, 1.0f / 255.0f);
  EXPECT_NEAR(back.w, 0.25f, 1.0f / 255.0f);
}

TEST(SsaoReference, sectors_noise_multibounce_and_storage_rounding) {
  EXPECT_EQ(ssao_update_sectors(0.0f, 0.5f, 4.0f, 0u), 0b0011u);
  EXPECT_EQ(ssao_update_sectors(0.5f, 0.5f, 4.0f, 0b1000u), 0b1000u);
  EXPECT_EQ(ssao_update_sectors(0.0f, 1.0f, 32.0f, 0u), 0xFFFFFFFFu);
  EXPECT_EQ(ssao_update_sectors(1.0f, 1.0f, 32.0f, 0u), 0u) << "an offset of 32 sets nothing";
  // A flat surface's own samples, off its tangent by the rounding of its
  // 10-bit normals, cover nothing at either end of the half turn; a range
  // a little wider than the tolerance covers its sector.
  EXPECT_EQ(ssao_update_sectors(0.0f, 0.002f, 6.0f, 0u), 0u);
  EXPECT_EQ(ssao_update_sectors(0.998f, 1.0f, 6.0f, 0u), 0u);
  EXPECT_EQ(ssao_update_sectors(0.0f, 0.01f, 6.0f, 0u), 0b1u);
  const Vec2 n0 = ssao_noise(0, false, 0);
  EXPECT_FLOAT_EQ(n0.x, 0.5f);
  EXPECT_FLOAT_EQ(n0.y, 0.5f);
  const Vec2 jittered = ssao_noise(5, true, 65);
  const Vec2 same = ssao_noise(5 + 288, false, 0);
  EXPECT_FLOAT_EQ(jittered.x, same.x) << "frame 65 repeats frame 1";
  for (float v : {0.0f, 0.3f, 1.0f}) EXPECT_GE(ssao_multibounce(v, {0.2f, 0.5f, 0.9f}).y, v) << "never below the visibility";
  EXPECT_EQ(ssao_store(0.1f, {true, true}) <= 0.1f, true);
  EXPECT_EQ(ssao_store(0.1f, {false, false}), 0.1f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
