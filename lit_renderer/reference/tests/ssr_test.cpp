/*
 * Pins the reference formulas for screen-space reflections to worked numbers: the roughness window
 * and fades, the screen-edge fade, the noise seed, the environment weight and specular sampling.
 * The fade tests start from default-constructed settings and override just the ends a case needs.
 * No test depends on another.
 */
#include "kelvo/lit_renderer/reference/ssr.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo::lit_renderer::reference {
namespace {

TEST(ScreenSpaceReflectionsReference, roughness_fades_and_window) {
  const ScreenSpaceReflectionsSettingsValues s;
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.3f, s), 1.0f);
  EXPECT_NEAR(ssr_roughness_fade(0.1f, s), 0.5f, 1e-6f);  // smoothstep(0.08, 0.12, 0.1)
  EXPECT_NEAR(ssr_roughness_fade(0.45f, s), 0.5f, 1e-6f);
  // Outside [min, max] the pass leaves the pixel alone.
  EXPECT_FALSE(ssr_in_roughness_window(0.05f, s));
  EXPECT_FALSE(ssr_in_roughness_window(0.7f, s));
  // Both bounds belong to the window, so exactly 0.08 and exactly 0.55 still pass.
  EXPECT_TRUE(ssr_in_roughness_window(0.08f, s));
  EXPECT_TRUE(ssr_in_roughness_window(0.55f, s));
  // Ends that meet become hard steps.
  ScreenSpaceReflectionsSettingsValues hard = s;
  // A zero-width ramp would make a plain smoothstep divide by zero, so this case needs a step
  // instead.
  hard.min_perceptual_roughness_fully_active = hard.min_perceptual_roughness;
  hard.max_perceptual_roughness_starts_to_fade = hard.max_perceptual_roughness;
  // The bound itself lands on the full side of the step: 0.08 gives 1 and 0.0799 gives 0.
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.08f, hard), 1.0f);
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.0799f, hard), 0.0f);
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.55f, hard), 1.0f);
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.5501f, hard), 0.0f);
}

TEST(ScreenSpaceReflectionsReference, edge_fade_is_off_by_default_and_ramps_when_set) {
  ScreenSpaceReflectionsSettingsValues s;
  for (Vec2 uv : {Vec2{0, 0}, Vec2{0.5f, 0.5f}, Vec2{1, 0.2f}}) EXPECT_FLOAT_EQ(ssr_edge_fade(uv, s), 1.0f);
  s.edge_fadeout_no_longer_active = 0.0f;
  s.edge_fadeout_fully_active = 0.1f;
  EXPECT_FLOAT_EQ(ssr_edge_fade({0.5f, 0.5f}, s), 1.0f);
  EXPECT_FLOAT_EQ(ssr_edge_fade({0.0f, 0.5f}, s), 0.0f);
  // Both coordinates lie 0.05 from an edge, halfway up a 0.1 ramp. Each axis gives 0.5 and the two
  // multiply to 0.25; taking the smaller one would give 0.5.
  EXPECT_NEAR(ssr_edge_fade({0.05f, 0.95f}, s), 0.25f, 1e-6f);
}

TEST(ScreenSpaceReflectionsReference, noise_seed_and_environment_weight) {
  EXPECT_EQ(ssr_noise_seed(0, 0, 0), 0u);
  EXPECT_EQ(ssr_noise_seed(1, 0, 0), 2131358057u);
  EXPECT_EQ(ssr_noise_seed(0, 1, 0), 3416869721u);
  EXPECT_EQ(ssr_noise_seed(0, 0, 2), 1199786941u * 2u);  // wrapping product
  // The per-axis terms combine by xor, not by addition.
  EXPECT_EQ(ssr_noise_seed(1, 1, 0), 2131358057u ^ 3416869721u);
  // A miss keeps the environment whole; a hit at fade 0.5 halves it.
  EXPECT_FLOAT_EQ(ssr_environment_weight(1.0f, 1.0f), 1.0f);
  // For a hit the weight is one minus the fade, so a fully faded hit (0) gives the environment
  // back whole.
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 0.0f), 1.0f);
}

TEST(ScreenSpaceReflectionsReference, brdf_sample_of_a_mirror_reflects_and_weighs_by_fresnel) {
  const Vec3 N{0, 0, 1};
  const float s = std::sqrt(0.5f);
  // Unit length at 45 degrees to N, so the mirror direction is (-s, 0, s). The roughness is small
  // but not zero, hence the loose 2e-2 tolerance below.
  const Vec3 wo{s, 0, s};
  const BrdfSample b = sample_specular_brdf(wo, 0.007921f, {0.04f, 0.04f, 0.04f}, {0.5f, 0.5f}, N);
  EXPECT_NEAR(b.wi.x, -s, 2e-2f);
  EXPECT_NEAR(b.wi.z, s, 2e-2f);
  // Weight close to F at 45 degrees, never above 1 for a dielectric.
  EXPECT_GT(b.value_over_pdf.x, 0.04f);
  EXPECT_LT(b.value_over_pdf.x, 1.0f);
  for (float r : {0.1f, 0.5f, 1.0f}) {
    // With a reflectance of 1 Fresnel takes nothing away, so a weight above 1 would mean the
    // sample creates energy. The 1e-5 leaves room for rounding.
    const BrdfSample rough = sample_specular_brdf(wo, r, {1, 1, 1}, {0.3f, 0.8f}, N);
    EXPECT_TRUE(std::isfinite(rough.value_over_pdf.x));
    EXPECT_LE(rough.value_over_pdf.x, 1.0f + 1e-5f);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
