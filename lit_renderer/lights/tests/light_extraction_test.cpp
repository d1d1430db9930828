/*
 * Checks the arithmetic that turns scene lights into extracted records, calling the extraction
 * functions directly without an app or world. It covers light units, the scaling of the shadow
 * normal bias, the clamping of spot cones, sun disk defaults and the size of scaled rectangle
 * lights. Spot extraction takes a caller's atomic flag that limits its warning to one, so each
 * test uses a fresh flag. Many comparisons are exact, so reordering the float operations can make
 * them fail.
 */
#include "kelvo/lit_renderer/lights/light_extraction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

TEST(LightExtraction, point_and_spot_of_four_pi_lumens_give_one_candela) {
  std::atomic<bool> warned{false};
  // Lumens are divided by the full sphere of 4 pi for both kinds, and the cone angle of the spot
  // light does not enter: 12.566371 / 12.566371 = 1.
  const auto point = extract_point_light(fw::PointLight{.intensity = 12.566371f}, {}, false, 1024);
  const auto spot = extract_spot_light(fw::SpotLight{.intensity = 12.566371f}, {}, false, 2048, warned);
  EXPECT_EQ(point.intensity, 1.0f);
  EXPECT_EQ(spot.intensity, 1.0f);
  EXPECT_FALSE(point.spot_light_angles.has_value());
  EXPECT_TRUE(spot.spot_light_angles.has_value());
  EXPECT_FALSE(point.soft_shadows_enabled);
}

TEST(LightExtraction, normal_bias_is_scaled_to_one_texel) {
  std::atomic<bool> warned{false};
  const auto point = extract_point_light(fw::PointLight{.shadow_normal_bias = 0.6f}, {}, false, 1024);
  // A cube face spans 2 units at distance 1, so a texel is 2 / 1024 wide, and the root of two
  // covers its diagonal: 0.6 * 0.00195 * 1.414 is about 0.00166.
  EXPECT_EQ(point.shadow_normal_bias, 0.6f * (2.0f / 1024.0f) * 1.4142135f);
  // The spot factor follows the directional size, never the point size.
  const fw::SpotLight spot{.shadow_normal_bias = 1.8f, .outer_angle = 0.5f};
  const auto a = extract_spot_light(spot, {}, false, 2048, warned);
  const auto b = extract_spot_light(spot, {}, false, 4096, warned);
  EXPECT_EQ(a.shadow_normal_bias, 1.8f * (2.0f * std::tan(0.5f) / 2048.0f) * 1.4142135f);
  // Twice the map size halves the texel and with it the bias. Doubling a float is exact, so
  // equality can be tested.
  EXPECT_EQ(b.shadow_normal_bias * 2.0f, a.shadow_normal_bias);
  // No map size takes part for the sun: a bias of 1 comes out as the diagonal factor alone.
  const auto sun = extract_directional_light(fw::DirectionalLight{.shadow_normal_bias = 1.0f}, {}, {}, false,
                                             std::nullopt, false);
  EXPECT_EQ(sun.shadow_normal_bias, 1.4142135f);
}

TEST(LightExtraction, spot_cones_at_or_past_a_right_angle_are_clamped_with_one_warning) {
  std::atomic<bool> warned{false};
  fw::testing::LogCapture log;
  struct Row {
    float inner, outer, want_inner, want_outer;
  };
  const Row rows[] = {
      {0.3f, 1.5707964f, 0.3f, 1.5706964f},
      {2.0f, 1.7f, 1.5706964f, 1.5706964f},  // inner above outer follows the clamped outer
      {0.9f, 0.5f, 0.5f, 0.5f},
      {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 0.5f},
  };
  for (const Row& r : rows) {
    const auto light = extract_spot_light(fw::SpotLight{.inner_angle = r.inner, .outer_angle = r.outer}, {}, false,
                                          2048, warned);
    EXPECT_EQ(light.spot_light_angles->inner, r.want_inner) << r.outer;
    EXPECT_EQ(light.spot_light_angles->outer, r.want_outer) << r.outer;
  }
  // Two rows exceed the limit but share one flag, so only the first, with 1.5707964, is reported.
  EXPECT_EQ(log.count("clamping it to just below"), 1u);
  EXPECT_TRUE(log.contains("A `SpotLight` has `outer_angle` 1.5707964 >= \xCF\x80/2 (~1.57079)"));
  // NaN passes through unchanged, as it does not count as at or past the limit.
  EXPECT_TRUE(std::isnan(clamp_spot_outer_angle(std::numeric_limits<float>::quiet_NaN(), warned)));
}

TEST(LightExtraction, a_warning_filtered_out_once_is_never_given) {
  std::atomic<bool> warned{false};
  // This level drops the warning, yet the call still sets the flag, and a later capture that would
  // accept the warning gets nothing.
  fw::testing::LogCapture log(fw::LogLevel::Error);
  (void)clamp_spot_outer_angle(2.0f, warned);
  EXPECT_TRUE(warned.load());
  fw::testing::LogCapture later;
  (void)clamp_spot_outer_angle(2.0f, warned);
  EXPECT_EQ(later.count("clamping"), 0u);
}

TEST(LightExtraction, directional_light_without_sun_disk_gets_the_defaults) {
  fw::CascadeShadowConfig config{.bounds = {5.0f, 20.0f}, .overlap_proportion = 0.3f, .minimum_distance = 0.2f};
  const auto sun = extract_directional_light(fw::DirectionalLight{.illuminance = 500.0f, .shadows_enabled = false},
                                             {}, config, true, std::nullopt, true);
  EXPECT_EQ(sun.sun_disk_angular_size, 0.00930842f);
  EXPECT_EQ(sun.sun_disk_intensity, 1.0f);
  // The config is kept for a light with shadows off, while cascades and frusta stay empty.
  EXPECT_TRUE(sun.cascades.empty());
  EXPECT_TRUE(sun.frusta.empty());
  EXPECT_EQ(sun.cascade_shadow_config.bounds, config.bounds);
  EXPECT_TRUE(sun.volumetric);
  EXPECT_TRUE(sun.occlusion_culling);
  EXPECT_FALSE(sun.soft_shadow_size.has_value());
  const auto disk = extract_directional_light({}, {}, {}, false, fw::SunDisk{.angular_size = 0.1f, .intensity = 3.0f},
                                              false);
  EXPECT_EQ(disk.sun_disk_angular_size, 0.1f);
  EXPECT_EQ(disk.sun_disk_intensity, 3.0f);
}

TEST(LightExtraction, rect_light_size_follows_the_scaled_axes) {
  const fw::Affine3A scaled = fw::Affine3A::from_scale({3.0f, 1.0f, 1.0f});
  const auto rect = extract_rect_light(fw::RectLight{.intensity = 100.0f, .width = 2.0f, .height = 1.0f}, scaled);
  EXPECT_EQ(rect.size.x, 6.0f);
  EXPECT_EQ(rect.size.y, 1.0f);
  // The scaled size also enters the intensity: 2 * 3 = 6 wide and 1 high, so 100 / (pi * 6), about
  // 5.31.
  EXPECT_EQ(rect.intensity, 100.0f / (3.1415927f * 6.0f * 1.0f));
}

}  // namespace
}  // namespace kelvo::lit_renderer
