/*
 * Checks the reference screen-space reflection functions with inputs small enough to work out by
 * hand. The first tests pin the factors one at a time: the roughness window and fades, the edge
 * fade, the noise seed, the environment weight and the sampled specular lobe. The last test runs
 * the whole fragment function on one pixel, with a hand-built view, packed G-buffer words and
 * callbacks standing in for the depth and colour images.
 */
#include "kelvo/lit_renderer/reference/ssr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"

namespace kelvo::lit_renderer::reference {
namespace {

TEST(ScreenSpaceReflectionsReference, roughness_fades_and_window) {
  // The numbers below rest on the default settings: a fade in from 0.08 to 0.12 and a fade out
  // from 0.35 to 0.55. Changing a default means recomputing them.
  const ScreenSpaceReflectionsSettingsValues s;
  EXPECT_FLOAT_EQ(ssr_roughness_fade(0.3f, s), 1.0f);
  EXPECT_NEAR(ssr_roughness_fade(0.1f, s), 0.5f, 1e-6f);  // smoothstep(0.08, 0.12, 0.1)
  // Halfway through the fade out: (0.45 - 0.35) / (0.55 - 0.35) = 0.5, which smoothstep leaves at
  // 0.5.
  EXPECT_NEAR(ssr_roughness_fade(0.45f, s), 0.5f, 1e-6f);
  // Outside [min, max] the pass leaves the pixel alone.
  EXPECT_FALSE(ssr_in_roughness_window(0.05f, s));
  EXPECT_FALSE(ssr_in_roughness_window(0.7f, s));
  EXPECT_TRUE(ssr_in_roughness_window(0.08f, s));
  EXPECT_TRUE(ssr_in_roughness_window(0.55f, s));
  // Ends that meet become hard steps.
  ScreenSpaceReflectionsSettingsValues hard = s;
  // With equal ends a plain smoothstep would divide by zero, so this case needs its own path. The
  // limits themselves still count as active: 0.08 and 0.55 give 1.
  hard.min_perceptual_roughness_fully_active = hard.min_perceptual_roughness;
  hard.max_perceptual_roughness_starts_to_fade = hard.max_perceptual_roughness;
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
  // Each axis lies 0.05 from its nearest border, half of the 0.1 ramp, and the two factors
  // multiply: 0.5 * 0.5 = 0.25.
  EXPECT_NEAR(ssr_edge_fade({0.05f, 0.95f}, s), 0.25f, 1e-6f);
}

TEST(ScreenSpaceReflectionsReference, noise_seed_and_environment_weight) {
  EXPECT_EQ(ssr_noise_seed(0, 0, 0), 0u);
  EXPECT_EQ(ssr_noise_seed(1, 0, 0), 2131358057u);
  EXPECT_EQ(ssr_noise_seed(0, 1, 0), 3416869721u);
  EXPECT_EQ(ssr_noise_seed(0, 0, 2), 1199786941u * 2u);  // wrapping product
  // The per-coordinate products are combined by xor, not by addition.
  EXPECT_EQ(ssr_noise_seed(1, 1, 0), 2131358057u ^ 3416869721u);
  // A miss keeps the environment whole; a hit at fade 0.5 halves it.
  EXPECT_FLOAT_EQ(ssr_environment_weight(1.0f, 1.0f), 1.0f);
  // The first argument is 1 for a miss and 0 for a hit; on a hit the weight left is 1 - fade.
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(ssr_environment_weight(0.0f, 0.0f), 1.0f);
}

TEST(ScreenSpaceReflectionsReference, brdf_sample_of_a_mirror_reflects_and_weighs_by_fresnel) {
  const Vec3 N{0, 0, 1};
  const float s = std::sqrt(0.5f);
  const Vec3 wo{s, 0, s};
  // Both directions point away from the surface, so a mirror flips x and keeps z. The tolerance
  // leaves room for the small remaining roughness.
  const BrdfSample b = sample_specular_brdf(wo, 0.007921f, {0.04f, 0.04f, 0.04f}, {0.5f, 0.5f}, N);
  EXPECT_NEAR(b.wi.x, -s, 2e-2f);
  EXPECT_NEAR(b.wi.z, s, 2e-2f);
  // Weight close to F at 45 degrees, never above 1 for a dielectric.
  EXPECT_GT(b.value_over_pdf.x, 0.04f);
  EXPECT_LT(b.value_over_pdf.x, 1.0f);
  for (float r : {0.1f, 0.5f, 1.0f}) {
    const BrdfSample rough = sample_specular_brdf(wo, r, {1, 1, 1}, {0.3f, 0.8f}, N);
    EXPECT_TRUE(std::isfinite(rough.value_over_pdf.x));
    // With a reflectance of 1 the Fresnel term drops out, so the weight may not exceed 1 beyond
    // rounding.
    EXPECT_LE(rough.value_over_pdf.x, 1.0f + 1e-5f);
  }
}

// One floor pixel of a 16 x 16 view looking down -z, over an empty depth
// (every ray misses): outside the roughness window the colour comes back
// as it went in; inside it gains only the environment specular, whole on a
// miss, scaled by the exposure and the specular occlusion.
TEST(ScreenSpaceReflectionsReference, the_fragment_keeps_pixels_outside_the_window_and_adds_the_environment_on_a_miss) {
  DeferredView view;
  const float focal = 1.7320508f, near = 0.1f;
  Mat4& clip_from_view = view.transforms.view.clip_from_view;
  clip_from_view.c[0] = {focal, 0, 0, 0};
  clip_from_view.c[1] = {0, focal, 0, 0};
  clip_from_view.c[2] = {0, 0, 0, -1};
  clip_from_view.c[3] = {0, 0, near, 0};
  // The camera sits at the world origin without rotation, so the world and view matrices coincide.
  view.transforms.view.clip_from_world = clip_from_view;
  view.transforms.view.view_from_clip = view.transforms.view.world_from_clip = {
      {{1 / focal, 0, 0, 0}, {0, 1 / focal, 0, 0}, {0, 0, 0, 1 / near}, {0, 0, -1, 0}}};
  view.transforms.view.world_from_view = view.transforms.view.view_from_world = {
      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  view.transforms.view.viewport = {0, 0, 16, 16};
  view.exposure = 0.5f;
  const std::vector<float> sky(16 * 16, 0.0f);
  DepthImage depth;
  depth.size = {16, 16};
  // Depth is reversed, so 0 is infinitely far and no ray can meet a surface.
  depth.linear = depth.nearest = [&sky](Vec2) { return sky[0]; };
  // Pure red would show up as an uneven gain between the channels if a hit were blended in by
  // mistake.
  const auto colour = [](Vec2) { return Vec3{1, 0, 0}; };
  auto pixel = [](float roughness) {
    SsrFragmentInput in;
    in.frag_coord = {8.5f, 12.5f};
    // View z is -near / depth = -0.1 / 0.05 = -2.
    in.depth = 0.05f;
    in.colour = {0.1f, 0.2f, 0.3f, 1.0f};
    in.gbuffer = {pack_unorm4x8_({0.9f, 0.9f, 0.9f, roughness}), 0u, pack_unorm4x8_({0.5f, 1.0f, 1.0f, 0.0f}),
                  pack_24bit_normal_and_flags({0.5f, 1.0f}, 0u)};
    in.environment_specular = Vec3{0.4f, 0.4f, 0.4f};
    return in;
  };
  const ScreenSpaceReflectionsSettingsValues s;
  for (const float outside : {0.02f, 0.9f}) {
    const SsrFragmentInput in = pixel(outside);
    const Vec4 out = ssr_fragment(view, in, s, depth, colour);
    // Compared bit for bit: the early return must not send the colour through any arithmetic.
    EXPECT_EQ(std::memcmp(&out, &in.colour, sizeof out), 0) << outside;
  }
  const SsrFragmentInput in = pixel(0.3f);
  // Decoding the same words gives the occlusion the fragment sees, packing loss included.
  const PbrInputValues decoded = pbr_input_from_deferred_gbuffer(view, {8.5f, 12.5f, 0.05f, 1.0f}, in.gbuffer);
  const Vec4 out = ssr_fragment(view, in, s, depth, colour);
  const float env = 0.5f * 0.4f * decoded.specular_occlusion;
  // If the occlusion were 0, the sums below would hold even with no environment added.
  EXPECT_GT(env, 0.0f);
  EXPECT_NEAR(out.x, 0.1f + env, 1e-6f);
  EXPECT_NEAR(out.y, 0.2f + env, 1e-6f);
  EXPECT_NEAR(out.z, 0.3f + env, 1e-6f);
  EXPECT_EQ(out.w, 1.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer::reference
