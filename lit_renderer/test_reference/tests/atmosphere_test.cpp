// The C++ port of the atmosphere library: the table parameterisations (the
// transmittance corner, the sky-view horizon and round trip, the
// multiple-scattering inverse pair), the march segment and its sample
// count, the visible part of the sun disk, the transmittance texel of a
// uniform medium, and the march's limits (a ray that misses, transmittance
// within [0, 1]).

#include "kelvo/lit_renderer/reference/atmosphere.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference::atmosphere {
namespace {

const Atmosphere EARTH{{0.3f, 0.3f, 0.3f}, 6'360'000.0f, 6'460'000.0f};
constexpr float PI = 3.14159265f;

// A medium of the same coefficients at every height.
struct UniformMedium {
  Table2D density{2, 2, {}};
  Table2D scattering{2, 2, {}};
  Table2D transmittance{1, 1, {{1, 1, 1, 1}}};
  Table2D multiscattering{1, 1, {{0, 0, 0, 1}}};
  UniformMedium(Vec3 absorption, Vec3 scatter) {
    const Vec4 a{absorption.x, absorption.y, absorption.z, 0};
    const Vec4 s{scatter.x, scatter.y, scatter.z, 0};
    density.texels = {a, a, s, s};
    scattering.texels = {s, s, s, s};
  }
  Inputs inputs() const {
    Inputs in;
    in.atmosphere = EARTH;
    in.medium_density = &density;
    in.medium_scattering = &scattering;
    in.transmittance = &transmittance;
    in.multiscattering = &multiscattering;
    in.multiscattering_size = {32, 32};
    in.sky_view_size = {384, 192};
    return in;
  }
};

TEST(AtmosphereReference, transmittance_mapping_starts_at_the_ground_looking_up_and_round_trips) {
  const Vec2 corner = transmittance_lut_uv_to_r_mu(EARTH, {0, 0});
  EXPECT_EQ(corner.x, EARTH.inner_radius);
  EXPECT_EQ(corner.y, 1.0f);
  // u = 1 at the ground: the ray grazes the horizon.
  EXPECT_NEAR(transmittance_lut_uv_to_r_mu(EARTH, {1, 0}).y, 0.0f, 1e-3f);
  for (const Vec2 uv : {Vec2{0.25f, 0.5f}, Vec2{0.75f, 0.1f}, Vec2{0.5f, 0.9f}}) {
    const Vec2 r_mu = transmittance_lut_uv_to_r_mu(EARTH, uv);
    const Vec2 back = transmittance_lut_r_mu_to_uv(EARTH, r_mu.x, r_mu.y);
    EXPECT_NEAR(back.x, uv.x, 2e-3f);
    EXPECT_NEAR(back.y, uv.y, 2e-3f);
  }
}

TEST(AtmosphereReference, sky_view_mapping_puts_the_horizon_at_half_and_returns_zenith_angles) {
  // Half but for fast_acos_4's error at 0 (7e-5 rad), which the square root
  // of the horizon crowding magnifies to 5e-3.
  EXPECT_NEAR(sky_view_lut_unit_v(EARTH, EARTH.inner_radius, 0.0f), 0.5f, 5e-3f);
  EXPECT_LT(sky_view_lut_unit_v(EARTH, EARTH.inner_radius, 0.5f), 0.5f);
  EXPECT_GT(sky_view_lut_unit_v(EARTH, EARTH.inner_radius, -0.5f), 0.5f);
  const Vec2 size{384, 192};
  const float r = EARTH.inner_radius + 200.0f;
  const float zeniths[] = {0.1f, 0.7f, 1.4f, 1.56f, 1.6f, 2.2f, 3.0f};
  const float azimuths[] = {-2.5f, 0.0f, 1.0f, 3.0f};
  for (float zenith : zeniths)
    for (float azimuth : azimuths) {
      SCOPED_TRACE(zenith);
      const Vec2 uv = sky_view_lut_r_mu_azimuth_to_uv(EARTH, size, r, std::cos(zenith), azimuth);
      const Vec2 direct = sky_view_lut_uv_to_zenith_azimuth(EARTH, size, r, uv);
      const float v_unit = sky_view_lut_unit_v(EARTH, r, std::cos(zenith));
      EXPECT_EQ(zenith < 1.57f, v_unit < 0.5f);  // the horizon dips to 1.579 at 200 m
      EXPECT_NEAR(direct.y, azimuth, 2.0f * PI / size.x * 1.5f);
    }
  // The zenith angle a lookup reads at v is the one the table's writer
  // stored at v: the sub-texel pair is not an exact inverse, so within
  // about a texel of the steepest part of the mapping.
  for (float zenith : zeniths) {
    const Vec2 uv = sky_view_lut_r_mu_azimuth_to_uv(EARTH, size, r, std::cos(zenith), 0.0f);
    const Vec2 back = sky_view_lut_uv_to_zenith_azimuth(EARTH, size, r, uv);
    EXPECT_NEAR(back.x, zenith, 0.05f) << zenith;
  }
}

TEST(AtmosphereReference, multiscattering_mapping_round_trips_within_a_texel) {
  const Vec2 size{32, 32};
  const Vec2 uv = multiscattering_lut_r_mu_to_uv(EARTH, size, EARTH.inner_radius + 25'000.0f, 0.3f);
  const Vec2 back = multiscattering_lut_uv_to_r_mu(EARTH, size, uv);
  EXPECT_NEAR(back.y, 0.3f, 2.0f / size.x);
  EXPECT_NEAR(back.x - EARTH.inner_radius, 25'000.0f, 100'000.0f / size.y);
}

TEST(AtmosphereReference, march_segments_and_sample_counts) {
  EXPECT_FLOAT_EQ(raymarch_sample_count(50.0f, 16.0f), 8.5f);
  EXPECT_EQ(raymarch_steps(50.0f, 16.0f), 9u);
  EXPECT_EQ(raymarch_steps(1.0e6f, 16.0f), 16u);
  EXPECT_EQ(raymarch_steps(0.0f, 16.0f), 1u);
  // Outside the atmosphere looking away: no segment.
  const Vec2 miss = get_raymarch_segment(EARTH, EARTH.outer_radius + 1000.0f, 0.5f);
  EXPECT_EQ(miss.x, 0.0f);
  EXPECT_EQ(miss.y, 0.0f);
  // Inside, looking down: to the ground; up: to the top.
  const float r = EARTH.inner_radius + 1000.0f;
  EXPECT_NEAR(get_raymarch_segment(EARTH, r, -1.0f).y, 1000.0f, 1.0f);
  EXPECT_NEAR(get_raymarch_segment(EARTH, r, 1.0f).y, 99'000.0f, 8.0f);

  const UniformMedium medium({0, 0, 0}, {1e-5f, 2e-5f, 4e-5f});
  const Inputs in = medium.inputs();
  const MarchResult away = raymarch_atmosphere(in, {0, EARTH.outer_radius + 1000.0f, 0}, {0, 1, 0}, 1e9f, 16.0f, true);
  EXPECT_EQ(away.steps, 0u);
  EXPECT_EQ(away.transmittance.x, 1.0f);
  EXPECT_EQ(away.inscattering.x, 0.0f);
  const MarchResult short_ray = raymarch_atmosphere(in, {0, r, 0}, {1, 0, 0}, 50.0f, 16.0f, false);
  EXPECT_EQ(short_ray.steps, 9u);
}

TEST(AtmosphereReference, visible_sun_ratio_is_half_on_the_horizon) {
  const float size = 0.00930842f;
  const float r = EARTH.inner_radius + 100.0f;
  const float horizon_mu = -std::sqrt(1.0f - EARTH.inner_radius * EARTH.inner_radius / (r * r));
  EXPECT_FLOAT_EQ(calculate_visible_sun_ratio(EARTH, r, horizon_mu, size), 0.5f);
  EXPECT_EQ(calculate_visible_sun_ratio(EARTH, r, 0.5f, size), 1.0f);
  EXPECT_EQ(calculate_visible_sun_ratio(EARTH, r, -0.5f, size), 0.0f);
}

TEST(AtmosphereReference, a_uniform_medium_gives_the_transmittance_of_its_midpoint_march) {
  const UniformMedium medium({1e-6f, 1e-6f, 1e-6f}, {1e-5f, 2e-5f, 4e-5f});
  const Inputs in = medium.inputs();
  const Vec2 size{256, 128};
  for (const auto& [i, j] : {std::pair{0u, 0u}, std::pair{100u, 50u}, std::pair{255u, 127u}}) {
    const Vec3 t = transmittance_texel(in, size, 40, i, j);
    const Vec2 r_mu = transmittance_lut_uv_to_r_mu(EARTH, {(i + 0.5f) / size.x, (j + 0.5f) / size.y});
    const float t_max = max_atmosphere_distance(EARTH, r_mu.x, r_mu.y);
    // The samples reach 39.3 of 40 segments.
    const float depth = t_max * (39.3f / 40.0f);
    EXPECT_NEAR(t.x, std::exp(-1.1e-5f * depth), 1e-4f);
    EXPECT_NEAR(t.z, std::exp(-4.1e-5f * depth), 1e-4f);
    for (float c : {t.x, t.y, t.z}) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference::atmosphere
