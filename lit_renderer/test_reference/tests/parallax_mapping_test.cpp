#include "kelvo/lit_renderer/reference/parallax_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

const DepthMap FLAT = [](Vec2) { return 0.0f; };
// A slope: deeper towards +u.
const DepthMap SLOPE = [](Vec2 uv) { return std::fmin(std::fmax(uv.x, 0.0f), 1.0f); };

TEST(ParallaxReference, edge_cases) {
  const Vec2 uv{0.3f, 0.6f};
  // Fewer than one layer: parallax is off whatever the depth scale.
  for (bool relief : {false, true}) {
    const auto off = parallaxed_uv(50.0f, 0.5f, 5, uv, {0.6f, 0.0f, 0.8f}, SLOPE, relief);
    EXPECT_EQ(off.uv.x, uv.x);
    EXPECT_EQ(off.uv.y, uv.y);
    EXPECT_EQ(off.samples, 0u);
  }
  // Straight down the normal: one layer and no shift.
  const auto straight = parallaxed_uv(0.1f, 16.0f, 5, uv, {0, 0, 1}, SLOPE, false);
  EXPECT_FLOAT_EQ(straight.uv.x, uv.x);
  EXPECT_FLOAT_EQ(straight.uv.y, uv.y);
  // No relief at all: the steep phase ends at once; occlusion mapping stays put.
  const auto flat = parallaxed_uv(0.1f, 16.0f, 5, uv, {0.6f, 0.0f, 0.8f}, FLAT, false);
  EXPECT_EQ(flat.uv.x, uv.x);
  EXPECT_EQ(flat.uv.y, uv.y);
  EXPECT_EQ(flat.samples, 2u);
  // Relief moves by at most half a layer step; with no search steps by exactly half.
  const Vec3 vt{0.6f, 0.0f, 0.8f};
  const float layer_count = 16.0f * 0.2f + 0.8f;
  const float half_step = 0.5f * 0.1f * (1.0f / layer_count) * vt.x / vt.z;
  const auto relief = parallaxed_uv(0.1f, 16.0f, 5, uv, vt, FLAT, true);
  EXPECT_LE(std::fabs(relief.uv.x - uv.x), half_step * 1.0001f);
  const auto no_steps = parallaxed_uv(0.1f, 16.0f, 0, uv, vt, FLAT, true);
  EXPECT_FLOAT_EQ(no_steps.uv.x, uv.x - half_step);
  EXPECT_EQ(no_steps.samples, 1u);
}

// A view exactly along the surface used to divide by zero and shift the
// coordinate by infinity; the steepness floor keeps it finite.
TEST(ParallaxReference, a_view_along_the_surface_stays_finite) {
  for (bool relief : {false, true}) {
    const auto r = parallaxed_uv(0.1f, 16.0f, 5, {0.5f, 0.5f}, {1.0f, 0.0f, 0.0f}, SLOPE, relief);
    EXPECT_TRUE(std::isfinite(r.uv.x)) << relief;
    EXPECT_TRUE(std::isfinite(r.uv.y)) << relief;
  }
}

TEST(ParallaxReference, sample_count_stays_bounded_and_slopes_shift_towards_the_view) {
  for (float max_layers : {1.0f, 4.0f, 16.0f, 64.0f}) {
    for (float z : {0.05f, 0.3f, 0.9f}) {
      const Vec3 vt{std::sqrt(1.0f - z * z), 0.0f, z};
      const float layer_count = max_layers * (1.0f - z) + z;
      for (bool relief : {false, true}) {
        const auto r = parallaxed_uv(0.2f, max_layers, 6, {0.1f, 0.5f}, vt, SLOPE, relief);
        const auto bound = static_cast<std::uint32_t>(layer_count) + 2u + (relief ? 6u : 1u);
        EXPECT_LE(r.samples, bound) << max_layers << " " << z << " " << relief;
        EXPECT_GE(r.uv.x, 0.1f) << max_layers << " " << z;  // shifted along +u, into the slope
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
