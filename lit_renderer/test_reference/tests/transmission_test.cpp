#include "kelvo/lit_renderer/reference/transmission.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

TEST(TransmissionReference, ior_one_gives_no_blur_and_from_one_and_a_half_the_full_roughness) {
  EXPECT_EQ(ior_corrected_roughness(0.8f, 1.0f), 0.0f);
  EXPECT_EQ(ior_corrected_roughness(0.8f, 0.7f), 0.0f);
  EXPECT_FLOAT_EQ(ior_corrected_roughness(0.8f, 1.25f), 0.4f);
  EXPECT_FLOAT_EQ(ior_corrected_roughness(0.8f, 1.5f), 0.8f);
  EXPECT_FLOAT_EQ(ior_corrected_roughness(0.8f, 2.4f), 0.8f);
}

TEST(TransmissionReference, refraction_stays_finite_below_ior_one_at_grazing_angles) {
  const Vec3 N{0, 1, 0};
  // Straight on: the ray goes straight through whatever the index.
  for (float ior : {0.5f, 1.0f, 1.5f}) {
    const Vec3 t = transmission_refract(N, {0, 1, 0}, ior);
    EXPECT_NEAR(t.y, -1.0f, 1e-6f) << ior;
  }
  // Grazing view into an ior-0.5 material: k would be negative (total
  // internal reflection); held at 0 the direction runs along the surface.
  const float s = std::sqrt(1.0f - 0.1f * 0.1f);
  const Vec3 t = transmission_refract(N, {s, 0.1f, 0}, 0.5f);
  EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z));
  EXPECT_NEAR(t.y, 0.0f, 1e-6f);  // eta * I - eta * c * N with sqrt(k) = 0: tangential
}

TEST(TransmissionReference, taps_cover_whole_turns_and_shrink_per_spiral) {
  // 4 taps (one spiral): points 0, 2, 4, 6 at half size.
  const Vec2 first = transmission_tap_offset(0, 1, 0.0f, 1.0f);
  EXPECT_NEAR(first.x, -0.7071f * 0.5f, 1e-6f);
  EXPECT_NEAR(first.y, 0.7071f * 0.5f, 1e-6f);
  const Vec2 second = transmission_tap_offset(1, 1, 0.0f, 1.0f);
  EXPECT_NEAR(second.x, 0.5303f * 0.5f, 1e-6f);
  // 32 taps: four spirals at 0.875, 0.75, 0.625, 0.5, a quarter turn apart.
  const float scales[4] = {0.875f, 0.75f, 0.625f, 0.5f};
  for (std::uint32_t s = 0; s < 4; ++s) {
    const Vec2 o = transmission_tap_offset(s * 8, 4, 0.0f, 1.0f);
    EXPECT_NEAR(std::hypot(o.x, o.y), 1.0f * scales[s], 1e-4f) << s;
  }
  const Vec2 a = transmission_tap_offset(0, 4, 0.0f, 1.0f), b = transmission_tap_offset(8, 4, 0.0f, 1.0f);
  EXPECT_NEAR(a.x * b.x + a.y * b.y, 0.0f, 1e-5f);  // a quarter turn
  // The aspect ratio stretches the vertical offset.
  EXPECT_NEAR(transmission_tap_offset(0, 1, 0.0f, 2.0f).y, 0.7071f, 1e-6f);
}

TEST(TransmissionReference, firefly_clamp_limits_bright_samples_and_keeps_zero) {
  const Vec3 zero = transmission_firefly_clamp({0, 0, 0}, 1.0f);
  EXPECT_EQ(zero.x, 0.0f);
  const Vec3 bright = transmission_firefly_clamp({30, 40, 0}, 2.0f);
  EXPECT_FLOAT_EQ(bright.x, 0.6f);
  EXPECT_FLOAT_EQ(bright.y, 0.8f);
  const Vec3 dim = transmission_firefly_clamp({0.1f, 0.1f, 0.1f}, 2.0f);
  EXPECT_FLOAT_EQ(dim.x, 0.1f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
