#include "kelvo/lit_renderer/reference/shadows.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/lit_renderer/reference/shadow_sampling.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

// Cascades of an orthographic light looking down -y over a 40 x 40 area:
// each maps world x, z in [-20, 20] to ndc and y in [-50, 50] to depth 0-1.
DirectionalShadowLight two_cascades(float overlap) {
  DirectionalShadowLight light;
  light.num_cascades = 2;
  light.cascades_overlap_proportion = overlap;
  light.direction_to_light = {0, 1, 0};
  light.depth_texture_base_index = 3;
  for (std::uint32_t i = 0; i < 2; ++i) {
    CascadeValues& c = light.cascades[i];
    c.clip_from_world = {{{0.05f, 0, 0, 0}, {0, 0, 0.01f, 0}, {0, -0.05f, 0, 0}, {0, 0, 0.5f, 1}}};
    c.texel_size = 0.1f * static_cast<float>(i + 1);
    c.far_bound = 10.0f * static_cast<float>(i + 1);
  }
  return light;
}

TEST(ShadowLookupReference, cascade_selection_is_strict_at_a_far_bound_and_beyond_the_last_is_lit) {
  const DirectionalShadowLight light = two_cascades(0.2f);
  struct Row {
    float view_z;
    std::uint32_t cascade;
  };
  for (const Row& r : {Row{-0.5f, 0}, Row{-9.99f, 0}, Row{-10.0f, 1}, Row{-19.0f, 1}, Row{-20.0f, 2}, Row{-50.0f, 2}}) {
    EXPECT_EQ(get_cascade_index(light, r.view_z), r.cascade) << r.view_z;
  }
  // Cascade 0 reads 0 (shadowed) and cascade 1 reads 1: the blend runs
  // linearly from 8 to 10 with overlap 0.2 and far bound 10.
  const ShadowMapRead read = [](Vec2, float, std::int32_t layer, float) { return layer == 3 ? 0.0f : 1.0f; };
  const Vec4 p{1, 0, 1, 1};
  struct Blend {
    float distance, shadow;
  };
  for (const Blend& b : {Blend{7.9f, 0.0f}, Blend{8.0f, 0.0f}, Blend{9.0f, 0.5f}, Blend{9.5f, 0.75f},
                         Blend{10.0f, 1.0f}, Blend{25.0f, 1.0f}}) {
    EXPECT_NEAR(fetch_directional_shadow(light, p, {0, 1, 0}, -b.distance, read), b.shadow, 1e-5f) << b.distance;
  }
  // Outside a cascade's projection volume the fragment is lit.
  EXPECT_EQ(fetch_directional_shadow(light, {30, 0, 0, 1}, {0, 1, 0}, -1.0f, read), 1.0f);
  EXPECT_EQ(world_to_directional_light_local(light, 0, {30, 0, 0, 1}).w, 0.0f);
  const Vec4 inside = world_to_directional_light_local(light, 0, {10, 0, -10, 1});
  EXPECT_FLOAT_EQ(inside.x, 0.75f);
  EXPECT_FLOAT_EQ(inside.y, 0.25f);
  EXPECT_FLOAT_EQ(inside.z, 0.5f);
  EXPECT_EQ(inside.w, 1.0f);
}

TEST(ShadowLookupReference, transmission_grid_packs_16_by_16_and_is_one_off_the_grid) {
  PrimaryDirectionalTransmissionGrid grid;
  grid.region = {0.0f, 0.0f, 1.0f / 15.0f, 0.0f};  // nodes one world unit apart
  // Node (x, y) sits in component x % 4 of element y * 4 + x / 4.
  auto set = [&](std::uint32_t x, std::uint32_t y, float v) {
    Vec4& e = grid.samples[y * 4 + x / 4];
    (x % 4 == 0 ? e.x : x % 4 == 1 ? e.y : x % 4 == 2 ? e.z : e.w) = v;
  };
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) set(x, y, 1.0f);
  }
  set(6, 9, 0.25f);
  const Vec3 up{0, 1, 0};
  // Exactly at node (6, 9), far enough from the border: its value.
  EXPECT_FLOAT_EQ(primary_directional_transmission(grid, 0, {6, 0, 9}, up), 0.25f);
  // Halfway to the next node in x: smoothstep(0.5) = 0.5.
  EXPECT_NEAR(primary_directional_transmission(grid, 0, {6.5f, 0, 9}, up), 0.625f, 1e-6f);
  // Projected along a slanted light onto y = 0: from (6, 2, 11) along (0, 1, 1) lands on (6, 9).
  const float s = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(primary_directional_transmission(grid, 0, {6, 2, 11}, {0, s, s}), 0.25f, 1e-5f);
  // Not the first light, the sun too low, no grid, off the grid: 1.
  EXPECT_EQ(primary_directional_transmission(grid, 1, {6, 0, 9}, up), 1.0f);
  EXPECT_EQ(primary_directional_transmission(grid, 0, {6, 0, 9}, {0.999f, 0.04f, 0}), 1.0f);
  EXPECT_EQ(primary_directional_transmission(grid, 0, {-3, 0, 9}, up), 1.0f);
  PrimaryDirectionalTransmissionGrid off = grid;
  off.region.z = 0.0f;
  EXPECT_EQ(primary_directional_transmission(off, 0, {6, 0, 9}, up), 1.0f);
}

TEST(ShadowLookupReference, irradiance_grid_packs_8_by_8_and_is_neutral_outside_and_above) {
  DiffuseIrradianceGridValues grid;
  grid.region = {-7.0f, -7.0f, 1.0f / 14.0f, 0.0f};  // nodes two world units apart
  for (std::uint32_t i = 0; i < 64; ++i) grid.samples[i] = {0.5f, 0.5f, 0.5f, 0.5f};
  grid.samples[3 * 8 + 4] = {2.0f, 1.0f, 0.0f, 0.25f};  // node (4, 3)
  // At node (4, 3) (world x = -7 + 8, z = -7 + 6), low and central: the node.
  const Vec4 v = sample_diffuse_irradiance(grid, {1.0f, 2.0f, -1.0f});
  EXPECT_FLOAT_EQ(v.x, 2.0f);
  EXPECT_FLOAT_EQ(v.w, 0.25f);
  const Vec4 neutral{0, 0, 0, 1};
  for (Vec3 w : {Vec3{-7.0f, 0, 0}, Vec3{7.0f, 0, 0}, Vec3{0, 0, 9.0f}, Vec3{1.0f, 17.0f, -1.0f}}) {
    const Vec4 n = sample_diffuse_irradiance(grid, w);
    EXPECT_EQ(n.x, neutral.x);
    EXPECT_EQ(n.w, neutral.w);
  }
  // Between heights 4 and 17 it fades towards neutral.
  const Vec4 mid = sample_diffuse_irradiance(grid, {1.0f, 10.5f, -1.0f});
  EXPECT_NEAR(mid.x, 1.0f, 1e-5f);
}

TEST(ShadowLookupReference, point_and_spot_lookups_bias_and_project_as_the_maps_were_drawn) {
  // A cube face projection with near 0.1 and reversed depth: (z, w) = (near, m).
  PunctualShadowLight point;
  point.position = {0, 5, 0};
  point.light_custom_data = {0.0f, -1.0f, 0.1f, 0.0f};
  const PointShadowLookup p = point_shadow_lookup(point, {0, 1, 0, 1}, {0, 1, 0});
  EXPECT_FLOAT_EQ(p.distance_to_light, 4.0f);
  EXPECT_FLOAT_EQ(p.depth, 0.1f / 4.0f);
  EXPECT_FLOAT_EQ(p.light_local.y, -4.0f);
  // The normal bias grows with the distance: 0.5 per unit at 4 units.
  point.shadow_normal_bias = 0.5f;
  EXPECT_FLOAT_EQ(point_shadow_lookup(point, {0, 1, 0, 1}, {0, 1, 0}).light_local.y, -2.0f);
  // A spot light straight down from (0, 5, 0) with a 45 degree half angle:
  // the point below it lands in the map's centre at depth near / 4.
  PunctualShadowLight spot;
  spot.position = {0, 5, 0};
  spot.light_custom_data = {0, 0, 0, 0};
  spot.flags = 2;
  spot.spot_light_tan_angle = 1.0f;
  const SpotShadowLookup s = spot_shadow_lookup(spot, {0, 1, 0, 1}, {0, 1, 0}, 0.1f);
  EXPECT_NEAR(s.uv.x, 0.5f, 1e-6f);
  EXPECT_NEAR(s.uv.y, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(s.depth, 0.025f);
}

TEST(ShadowFilterReference, filters_without_a_method_shadow_and_the_weights_sum_to_one) {
  const ShadowMap2d lit{{512, 512}, 7, [](Vec2, float, std::int32_t) { return 1.0f; }};
  const ShadowMapCube lit_cube{7, [](Vec3, float, std::uint32_t) { return 1.0f; }};
  EXPECT_EQ(sample_shadow_map(ShadowFilterMethod::None, lit, {0.5f, 0.5f}, 0.5f, 0, {3, 4}, 0.01f), 0.0f);
  EXPECT_EQ(sample_shadow_cubemap(ShadowFilterMethod::None, lit_cube, {1, 0, 0}, 2, 0.5f, 0, {3, 4}), 0.0f);
  for (ShadowFilterMethod m : {ShadowFilterMethod::Hardware2x2, ShadowFilterMethod::Gaussian, ShadowFilterMethod::Temporal}) {
    EXPECT_FLOAT_EQ(sample_shadow_map(m, lit, {0.3f, 0.6f}, 0.5f, 0, {3, 4}, 0.01f), 1.0f);
    EXPECT_FLOAT_EQ(sample_shadow_map_pcss(m, lit, {0.3f, 0.6f}, 0.5f, 0, {3, 4}, 0.01f), 1.0f);
  }
  // The cube Gaussian's weights sum to 1.000001, the spiral's to exactly 1.
  EXPECT_NEAR(sample_shadow_cubemap(ShadowFilterMethod::Gaussian, lit_cube, {1, 0.2f, 0}, 2, 0.5f, 0, {3, 4}),
              1.000001f, 1e-7f);
  EXPECT_EQ(sample_shadow_cubemap(ShadowFilterMethod::Temporal, lit_cube, {1, 0.2f, 0}, 2, 0.5f, 0, {3, 4}), 1.0f);
  float coeffs = 0;
  for (float c : D3D_SAMPLE_POINT_COEFFS) coeffs += c;
  EXPECT_NEAR(coeffs, 1.000001f, 1e-7f);
}

TEST(ShadowFilterReference, the_soft_path_is_the_spiral_at_half_width_and_only_the_temporal_one_turns_per_frame) {
  // Record the tap positions.
  std::vector<Vec2> taps;
  ShadowMap2d m{{1024, 1024}, 5, [&](Vec2 uv, float, std::int32_t) {
                  taps.push_back(uv);
                  return 1.0f;
                }};
  const Vec2 centre{0.5f, 0.5f};
  auto spread = [&] {
    float r = 0;
    for (Vec2 t : taps) r = std::max(r, std::hypot(t.x - centre.x, t.y - centre.y));
    return r;
  };
  taps.clear();
  sample_shadow_map(ShadowFilterMethod::Temporal, m, centre, 0.5f, 0, {10, 20}, 0.01f);
  const float full = spread();
  taps.clear();
  sample_shadow_map_pcss(ShadowFilterMethod::Temporal, m, centre, 0.5f, 0, {10, 20}, 0.01f);
  EXPECT_NEAR(spread(), full * 0.5f, full * 1e-4f);
  // The Gaussian method's soft path is still the spiral (8 taps, not 9).
  taps.clear();
  sample_shadow_map_pcss(ShadowFilterMethod::Gaussian, m, centre, 0.5f, 0, {10, 20}, 0.01f);
  EXPECT_EQ(taps.size(), 8u);
  const std::vector<Vec2> frame5 = taps;
  m.frame_count = 6;
  taps.clear();
  sample_shadow_map_pcss(ShadowFilterMethod::Gaussian, m, centre, 0.5f, 0, {10, 20}, 0.01f);
  EXPECT_EQ(taps[0].x, frame5[0].x);  // non-temporal: frame fixed at 1
  taps.clear();
  sample_shadow_map_pcss(ShadowFilterMethod::Temporal, m, centre, 0.5f, 0, {10, 20}, 0.01f);
  EXPECT_NE(taps[0].x, frame5[0].x);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
