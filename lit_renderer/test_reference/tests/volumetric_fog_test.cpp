// The fog march's port: the plane clip (a parallel ray outside a plane
// misses, inside ignores it), one step marching the whole ray once, density
// outside the texture cube counting as zero, the ambient term alone when no
// light contributes, directional lights stopping at the first one without
// the volumetric flag, and the phase function.

#include "kelvo/lit_renderer/reference/volumetric_fog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvo::lit_renderer::reference {
namespace {

Mat4 identity() { return Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// In view space (the identity view): x, y in -1..1 and z in -3..-1; the
// pixel's ray starts at z = 1 and runs along -z, so it enters at t = 2 and
// leaves at t = 4 (L = 2).
FogVolumeRecord box() {
  FogVolumeRecord f;
  f.uvw_from_world = identity();
  f.far_planes = {Vec4{1, 0, 0, 1}, Vec4{-1, 0, 0, 1}, Vec4{0, 1, 0, 1}, Vec4{0, -1, 0, 1}, Vec4{0, 0, 1, 3}, Vec4{0, 0, -1, -1}};
  f.fog_color = {1, 1, 1};
  f.light_tint = {1, 1, 1};
  f.ambient_color = {0.5f, 0.25f, 1.0f};
  f.ambient_intensity = 0.2f;
  f.step_count = 8;
  f.bounding_radius = 1.5f;
  f.absorption = 0.3f;
  f.scattering = 0.2f;
  f.density_factor = 0.7f;
  f.scattering_asymmetry = 0.4f;
  f.light_intensity = 1.0f;
  return f;
}

FogMarchInputs pixel() {
  FogMarchInputs in;
  in.view_from_clip = identity();
  in.world_from_view = identity();
  in.ndc = {0.25f, -0.5f};
  in.depth = -100.0f;  // the opaque surface 100 units away
  return in;
}

TEST(FogPlaneClip, a_parallel_ray_outside_a_plane_misses_and_inside_ignores_it) {
  const std::array<Vec4, 6> planes = box().far_planes;
  const struct {
    const char* name;
    Vec3 origin, direction;
    bool hit;
  } rows[] = {
      {"along -z through the box", {0, 0, 1}, {0, 0, -1}, true},
      {"parallel to the x planes, inside them", {0.9f, 0, 1}, {0, 0, -1}, true},
      {"parallel to the x planes, outside +x", {1.1f, 0, 1}, {0, 0, -1}, false},
      {"parallel to the z planes, between them", {-5, 0, -2}, {1, 0, 0}, true},
      {"parallel to the z planes, in front", {-5, 0, 0}, {1, 0, 0}, false},
      {"pointing away", {0, 0, 1}, {0, 0, 1}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Vec2 t = clip_ray_to_planes(planes, row.origin, row.direction);
    EXPECT_EQ(t.y > t.x, row.hit);
  }
  const Vec2 t = clip_ray_to_planes(planes, {0, 0, 1}, {0, 0, -1});
  EXPECT_EQ(t.x, 2.0f);
  EXPECT_EQ(t.y, 4.0f);
}

TEST(FogMarch, a_miss_or_fog_behind_the_opaque_depth_gives_nothing) {
  FogMarchInputs in = pixel();
  in.ndc = {1.5f, 0};  // beside the box
  EXPECT_FALSE(march_volumetric_fog(box(), in).hit);
  in = pixel();
  in.depth = -0.5f;  // an opaque surface in front of the box
  const FogMarch m = march_volumetric_fog(box(), in);
  EXPECT_FALSE(m.hit);
  EXPECT_EQ(fog_blend_output(m).w, 0.0f);
}

TEST(FogMarch, one_step_marches_once_at_the_entry_with_the_whole_ray) {
  FogVolumeRecord f = box();
  f.step_count = 1;
  FogMarchInputs in = pixel();
  std::vector<Vec3> visited;
  in.density_texture = [&](Vec3 uvw) {
    visited.push_back(uvw);
    return 1.0f;
  };
  // Texture space shifted so the whole box lies inside 0..1.
  f.uvw_from_world.c[0] = {0.25f, 0, 0, 0};
  f.uvw_from_world.c[1] = {0, 0.25f, 0, 0};
  f.uvw_from_world.c[2] = {0, 0, 0.25f, 0};
  f.uvw_from_world.c[3] = {0.5f, 0.5f, 1.0f, 1};
  const FogMarch m = march_volumetric_fog(f, in);
  ASSERT_TRUE(m.hit);
  EXPECT_EQ(m.ray_length, 2.0f);
  // Once for the directional march (no lights: none) and once for the
  // point-and-spot march, both at the entry point z = -1.
  ASSERT_EQ(visited.size(), 1u);
  EXPECT_EQ(visited[0].z, 0.75f);
  EXPECT_FLOAT_EQ(m.coverage, 1.0f - std::exp(-2.0f * 0.7f * 0.5f));
}

TEST(FogMarch, density_outside_the_texture_cube_counts_as_zero) {
  FogVolumeRecord f = box();
  FogMarchInputs in = pixel();
  int lookups = 0;
  in.density_texture = [&](Vec3) {
    ++lookups;
    return 1.0f;
  };
  // Identity texture space: the box (z -1..-3) lies outside 0..1 entirely.
  const FogMarch outside = march_volumetric_fog(f, in);
  EXPECT_TRUE(outside.hit);
  EXPECT_EQ(outside.coverage, 0.0f);
  EXPECT_EQ(lookups, 0);
  // z -1..-2 maps to 1..0: of the eight steps of 0.25 (z = -1, -1.25, ...)
  // the first five lie inside, z = -2 on the cube's face included.
  f.uvw_from_world.c[3] = {0.5f, 0.5f, 2.0f, 1};
  const FogMarch part = march_volumetric_fog(f, in);
  EXPECT_NEAR(part.coverage, 1.0f - std::exp(-5 * 0.25f * 0.7f * 0.5f), 1e-5f);
}

TEST(FogMarch, without_a_contributing_light_the_output_is_the_ambient_term_with_alpha_one_minus_t) {
  const FogVolumeRecord f = box();
  const float transmittance = std::exp(-2.0f * 0.7f * 0.5f);
  const Vec3 ambient = {std::exp(-2.0f * 0.5f) * 0.5f * 0.2f, std::exp(-2.0f * 0.5f) * 0.25f * 0.2f,
                        std::exp(-2.0f * 0.5f) * 1.0f * 0.2f};
  const VolumetricFogDirectionalLight sun{true, {0, 1, 0}, {10, 10, 10}, 0.02f};
  VolumetricFogDirectionalLight plain_sun = sun;
  plain_sun.volumetric = false;
  const FogClusteredLight plain_point{false, false, false, {0, 0, -2}, {5, 5, 5}, 0.01f, {}, 0, 0};
  const struct {
    const char* name;
    std::vector<VolumetricFogDirectionalLight> suns;
    std::vector<FogClusteredLight> points;
  } rows[] = {{"no lights", {}, {}},
              {"the sun shadowed at every step", {sun}, {}},
              {"a sun without the volumetric flag", {plain_sun}, {}},
              {"a point light without the volumetric flag", {}, {plain_point}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FogMarchInputs in = pixel();
    in.directional_lights = row.suns;
    in.clustered_lights = row.points;
    in.directional_shadow = [](std::uint32_t, Vec3, float) { return 0.0f; };
    const FogMarch m = march_volumetric_fog(f, in);
    EXPECT_NEAR(m.light.x, ambient.x, 1e-6f);
    EXPECT_NEAR(m.light.y, ambient.y, 1e-6f);
    EXPECT_NEAR(m.light.z, ambient.z, 1e-6f);
    EXPECT_NEAR(m.coverage, 1.0f - transmittance, 1e-6f);
  }
}

TEST(FogMarch, directional_lights_after_the_first_without_the_volumetric_flag_are_never_marched) {
  const FogVolumeRecord f = box();
  FogMarchInputs one = pixel();
  one.directional_lights = {{true, {0, 1, 0}, {3, 2, 1}, 0.0f}};
  FogMarchInputs three = one;
  three.directional_lights.push_back({false, {1, 0, 0}, {9, 9, 9}, 0.0f});
  three.directional_lights.push_back({true, {0, 0, 1}, {9, 9, 9}, 0.0f});
  std::vector<std::uint32_t> marched;
  three.directional_shadow = [&](std::uint32_t light, Vec3, float) {
    marched.push_back(light);
    return 1.0f;
  };
  const FogMarch a = march_volumetric_fog(f, one);
  const FogMarch b = march_volumetric_fog(f, three);
  EXPECT_GT(a.light.x, march_volumetric_fog(f, pixel()).light.x);
  EXPECT_EQ(a.light.x, b.light.x);
  EXPECT_EQ(a.light.z, b.light.z);
  for (std::uint32_t light : marched) EXPECT_EQ(light, 0u);
}

TEST(FogMarch, spot_lights_light_only_inside_their_cone) {
  const FogVolumeRecord f = box();
  FogMarchInputs in = pixel();
  const FogMarch dark = march_volumetric_fog(f, in);
  // Above the box pointing down at it, and the same spot pointing away.
  in.clustered_lights = {{true, true, false, {0.25f, 3, -2}, {50, 50, 50}, 0.001f, {0, -1, 0}, 4.0f, -3.0f}};
  const FogMarch lit = march_volumetric_fog(f, in);
  in.clustered_lights[0].spot_direction = {0, 1, 0};
  const FogMarch away = march_volumetric_fog(f, in);
  EXPECT_GT(lit.light.x, dark.light.x);
  EXPECT_EQ(away.light.x, dark.light.x);
  EXPECT_EQ(lit.coverage, dark.coverage);
}

TEST(HenyeyGreenstein, is_isotropic_at_zero_and_integrates_to_one_over_the_sphere) {
  EXPECT_FLOAT_EQ(henyey_greenstein(0.3f, 0.0f), FOG_FRAC_4_PI);
  for (float g : {-0.5f, 0.0f, 0.3f, 0.8f}) {
    SCOPED_TRACE(g);
    double sum = 0;
    constexpr int N = 20000;
    for (int i = 0; i < N; ++i) {
      const double c = -1.0 + (i + 0.5) * 2.0 / N;
      sum += henyey_greenstein(static_cast<float>(c), g) * 2.0 * M_PI * (2.0 / N);
    }
    EXPECT_NEAR(sum, 1.0, 2e-3);
  }
  // Forward scattering for g > 0.
  EXPECT_GT(henyey_greenstein(1.0f, 0.5f), henyey_greenstein(-1.0f, 0.5f));
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
