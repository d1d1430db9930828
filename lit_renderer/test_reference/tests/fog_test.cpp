// The distance-fog laws' edge rows through the C++ port the shader check
// holds the WGSL functions to: no fog at the camera, the linear law's ends
// and middle, density 0, the squared law's crossing at distance x density =
// 1, extinction and in-scattering apart, the tint off at directional alpha 0
// and a fog alpha of 0; and apply_fog's lobe, shadow and mode dispatch.

#include "kelvo/lit_renderer/reference/fog.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

constexpr Vec4 LIT{0.2f, 0.4f, 0.6f, 0.7f};
constexpr Vec4 BASE{0.8f, 0.7f, 0.6f, 1.0f};

FogParams fog(std::uint32_t mode, Vec3 be, Vec3 bi = {}, Vec4 base = BASE, Vec4 directional = {1, 1, 1, 0}) {
  FogParams f;
  f.base_color = base;
  f.directional_light_color = directional;
  f.be = be;
  f.directional_light_exponent = 8;
  f.bi = bi;
  f.mode = mode;
  return f;
}

void expect_rgba(Vec4 got, Vec4 want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_EQ(got.w, want.w);
}

Vec4 law(const FogParams& f, float distance) { return apply_fog(f, LIT, {0, 0, -distance}, {0, 0, 0}, 1, {}); }

TEST(FogLaws, a_fragment_at_the_camera_is_unfogged_in_every_mode) {
  const std::array<FogParams, 4> laws = {fog(FOG_MODE_LINEAR, {0, 50, 0}), fog(FOG_MODE_EXPONENTIAL, {0.1f, 0, 0}),
                                         fog(FOG_MODE_EXPONENTIAL_SQUARED, {0.1f, 0, 0}),
                                         fog(FOG_MODE_ATMOSPHERIC, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f})};
  for (const FogParams& f : laws) {
    SCOPED_TRACE(f.mode);
    expect_rgba(law(f, 0.0f), LIT);
  }
}

TEST(FogLaws, linear_fog_is_none_before_start_half_in_the_middle_and_full_from_end) {
  const FogParams f = fog(FOG_MODE_LINEAR, {20, 80, 0});
  struct Row {
    float distance, fogged;
  };
  for (const Row& r : {Row{10, 0}, Row{20, 0}, Row{50, 0.5f}, Row{80, 1}, Row{200, 1}}) {
    SCOPED_TRACE(r.distance);
    const Vec4 want{LIT.x + (BASE.x - LIT.x) * r.fogged, LIT.y + (BASE.y - LIT.y) * r.fogged,
                    LIT.z + (BASE.z - LIT.z) * r.fogged, LIT.w};
    expect_rgba(linear_fog(f, LIT, r.distance, {}), want);
  }
  // Full fog is scaled by the fog colour's alpha.
  const Vec4 quarter = linear_fog(fog(FOG_MODE_LINEAR, {20, 80, 0}, {}, {0.8f, 0.7f, 0.6f, 0.25f}), LIT, 500, {});
  EXPECT_NEAR(quarter.x, LIT.x + (BASE.x - LIT.x) * 0.25f, 1e-6f);
}

TEST(FogLaws, density_zero_never_fogs_and_the_squared_law_crosses_at_one) {
  for (float d : {0.0f, 10.0f, 1000.0f}) {
    expect_rgba(exponential_fog(fog(FOG_MODE_EXPONENTIAL, {0, 0, 0}), LIT, d, {}), LIT);
    expect_rgba(exponential_squared_fog(fog(FOG_MODE_EXPONENTIAL_SQUARED, {0, 0, 0}), LIT, d, {}), LIT);
  }
  const FogParams e = fog(FOG_MODE_EXPONENTIAL, {0.01f, 0, 0});
  const FogParams e2 = fog(FOG_MODE_EXPONENTIAL_SQUARED, {0.01f, 0, 0});
  // Red rises from 0.2 towards 0.8 as fog thickens.
  EXPECT_LT(exponential_squared_fog(e2, LIT, 50, {}).x, exponential_fog(e, LIT, 50, {}).x);
  EXPECT_GT(exponential_squared_fog(e2, LIT, 200, {}).x, exponential_fog(e, LIT, 200, {}).x);
}

TEST(FogLaws, atmospheric_extinction_only_darkens_and_inscattering_only_adds) {
  const Vec4 none = atmospheric_fog(fog(FOG_MODE_ATMOSPHERIC, {0, 0, 0}, {0, 0, 0}), LIT, 100, {});
  expect_rgba(none, LIT);
  const Vec4 dark = atmospheric_fog(fog(FOG_MODE_ATMOSPHERIC, {0.05f, 0.05f, 0.05f}, {0, 0, 0}), LIT, 100, {});
  EXPECT_LT(dark.x, LIT.x);
  EXPECT_NEAR(dark.x / LIT.x, dark.z / LIT.z, 1e-5f);  // towards black, not towards the fog colour
  const Vec4 added = atmospheric_fog(fog(FOG_MODE_ATMOSPHERIC, {0, 0, 0}, {0.05f, 0.05f, 0.05f}), LIT, 100, {});
  const float k = 1.0f - 1.0f / std::exp(5.0f);
  expect_rgba(added, {LIT.x + BASE.x * k, LIT.y + BASE.y * k, LIT.z + BASE.z * k, LIT.w}, 1e-5f);
}

TEST(FogLaws, a_fog_alpha_of_zero_leaves_the_colour_in_every_mode) {
  const Vec4 clear{0.8f, 0.7f, 0.6f, 0.0f};
  for (std::uint32_t mode = FOG_MODE_LINEAR; mode <= FOG_MODE_ATMOSPHERIC; ++mode) {
    SCOPED_TRACE(mode);
    expect_rgba(law(fog(mode, {0.05f, 10, 0.05f}, {0.05f, 0.05f, 0.05f}, clear), 300), LIT);
  }
  expect_rgba(law(fog(FOG_MODE_OFF, {0.05f, 0, 0}), 300), LIT);
  expect_rgba(law(fog(7, {0.05f, 0, 0}), 300), LIT);
}

TEST(FogInScattering, the_tint_follows_the_lobe_the_shadow_and_the_directional_alpha) {
  // Looking down -z; one light straight ahead, one behind.
  const FogDirectionalLight ahead{{0, 0, -1}, {2, 2, 2}, 1};
  const FogDirectionalLight behind{{0, 0, 1}, {5, 5, 5}, 1};
  const FogParams tinted = fog(FOG_MODE_EXPONENTIAL, {0.05f, 0, 0}, {}, BASE, {1, 0.5f, 0.25f, 0.5f});
  const Vec4 plain = law(tinted, 100);
  const std::array lights = {ahead, behind};
  const Vec4 lit = apply_fog(tinted, LIT, {0, 0, -100}, {0, 0, 0}, 1, lights);
  const Vec4 full = exponential_fog(tinted, LIT, 100, {2, 2, 2});  // the whole lobe of `ahead`, nothing of `behind`
  expect_rgba(lit, full);
  EXPECT_GT(lit.x, plain.x);
  const std::array shadowed = {FogDirectionalLight{{0, 0, -1}, {2, 2, 2}, 0}, behind};
  expect_rgba(apply_fog(tinted, LIT, {0, 0, -100}, {0, 0, 0}, 1, shadowed), plain);
  // Alpha 0: the plain base colour, whatever faces the camera.
  const FogParams off = fog(FOG_MODE_EXPONENTIAL, {0.05f, 0, 0});
  expect_rgba(apply_fog(off, LIT, {0, 0, -100}, {0, 0, 0}, 1, lights), law(off, 100));
  expect_rgba(scattering_adjusted_fog_color(off, {3, 3, 3}), BASE);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
