#include "kelvo/lit_renderer/reference/forward_decal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo::lit_renderer::reference {
namespace {

TEST(ForwardDecalReference, fade_uniform_floors_at_a_thousandth) {
  EXPECT_FLOAT_EQ(forward_decal_inv_depth_fade_factor(2.0f), 0.5f);
  for (float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_FLOAT_EQ(forward_decal_inv_depth_fade_factor(bad), 1000.0f) << bad;
}

// A horizontal quad (normal +y, tangent +x) seen from straight above.
TEST(ForwardDecalReference, a_surface_one_unit_behind_with_fade_two_gives_half_alpha) {
  const Vec4 p{0, 0, 0, 1};
  const Vec3 up{0, 1, 0};
  const Vec4 t{1, 0, 0, 1};
  const float inv = forward_decal_inv_depth_fade_factor(2.0f);
  // View depths: the quad at -5, the surface one unit farther at -6.
  const ForwardDecalInformation one = forward_decal_projection(p, {0.25f, 0.75f}, up, t, up, -5.0f, -6.0f, inv);
  EXPECT_FLOAT_EQ(one.alpha, 0.5f);
  EXPECT_FLOAT_EQ(one.world_position.y, 1.0f * 1.0f);  // moved |diff| along V
  EXPECT_FLOAT_EQ(one.uv.x, 0.25f);                     // straight on: no uv shift
  const ForwardDecalInformation two = forward_decal_projection(p, {0.25f, 0.75f}, up, t, up, -5.0f, -7.5f, inv);
  EXPECT_FLOAT_EQ(two.alpha, 0.0f);
  // In the quad's plane: unchanged, full strength.
  const ForwardDecalInformation flat = forward_decal_projection(p, {0.25f, 0.75f}, up, t, up, -5.0f, -5.0f, inv);
  EXPECT_FLOAT_EQ(flat.alpha, 1.0f);
  EXPECT_FLOAT_EQ(flat.uv.y, 0.75f);
}

TEST(ForwardDecalReference, a_view_along_the_quad_plane_stays_finite) {
  // Exactly along the plane: |Vt.z| = 0, held at 1e-4 instead of dividing by 0.
  const ForwardDecalInformation d =
      forward_decal_projection({0, 0, 0, 1}, {0, 0}, {0, 1, 0}, {1, 0, 0, 1}, {1, 0, 0}, -5.0f, -6.0f, 0.5f);
  EXPECT_TRUE(std::isfinite(d.uv.x) && std::isfinite(d.uv.y));
  // A slanted view shifts the uv away from the viewer.
  const Vec3 V{0.6f, 0.8f, 0.0f};
  const ForwardDecalInformation s = forward_decal_projection({0, 0, 0, 1}, {0, 0}, {0, 1, 0}, {1, 0, 0, 1}, V, -5.0f, -6.0f, 0.5f);
  EXPECT_GT(s.uv.x, 0.0f);
  EXPECT_FLOAT_EQ(s.alpha, 1.0f - 0.8f * 0.5f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
