/*
 * Supplies the scalar pieces of screen-space reflections: a roughness gate, fades by roughness and
 * screen edge, a per-pixel noise seed, an environment blend weight, and an importance-sampled
 * specular direction. The functions share no state and call one another nowhere; fade limits come
 * from the settings argument.
 */
#include "kelvo/lit_renderer/reference/ssr.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {
float step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
}  // namespace

bool ssr_in_roughness_window(float r, const ScreenSpaceReflectionsSettingsValues& s) {
  // Both limits are inclusive.
  return !(r < s.min_perceptual_roughness || r > s.max_perceptual_roughness);
}

float ssr_roughness_fade(float r, const ScreenSpaceReflectionsSettingsValues& s) {
  // An empty or inverted range falls back to a hard step, since smoothstep would divide by zero
  // when its edges are equal.
  const float min_fade = s.min_perceptual_roughness >= s.min_perceptual_roughness_fully_active
                             ? step(s.min_perceptual_roughness, r)
                             : smoothstep(s.min_perceptual_roughness, s.min_perceptual_roughness_fully_active, r);
  const float max_fade = s.max_perceptual_roughness_starts_to_fade >= s.max_perceptual_roughness
                             ? step(r, s.max_perceptual_roughness)
                             : 1.0f - smoothstep(s.max_perceptual_roughness_starts_to_fade, s.max_perceptual_roughness, r);
  return saturate(min_fade) * saturate(max_fade);
}

float ssr_edge_fade(Vec2 uv, const ScreenSpaceReflectionsSettingsValues& s) {
  auto axis = [&](float c) {
    // Distance to the nearer border, negative outside 0..1; c = 0.9 gives 0.1.
    const float d = std::min(c, 1.0f - c);
    return s.edge_fadeout_no_longer_active >= s.edge_fadeout_fully_active
               ? step(s.edge_fadeout_no_longer_active, d)
               : smoothstep(s.edge_fadeout_no_longer_active, s.edge_fadeout_fully_active, d);
  };
  return axis(uv.x) * axis(uv.y);
}

std::uint32_t ssr_noise_seed(std::uint32_t x, std::uint32_t y, std::uint32_t frame_count) {
  // Unsigned products wrap, which is well defined.
  return (x * 2131358057u) ^ (y * 3416869721u) ^ (frame_count * 1199786941u);
}

// With hit_alpha 0.25 and fade 0.5 the result is 0.625; zero fade gives 1.
float ssr_environment_weight(float hit_alpha, float fade) { return 1.0f - (1.0f - hit_alpha) * fade; }

BrdfSample sample_specular_brdf(Vec3 wo, float roughness, Vec3 F0, Vec2 urand, Vec3 N) {
  const Vec3 wi = sample_visible_ggx(urand, roughness, N, wo);
  const Vec3 H = normalize(wo + wi);
  // These floors keep the denominator above zero.
  const float NdotL = std::max(dot(N, wi), 0.0001f);
  const float NdotV = std::max(dot(N, wo), 0.0001f);
  const float VdotH = std::max(dot(wo, H), 0.0001f);
  const Vec3 F = F_Schlick_vec(F0, 1.0f, VdotH);
  const float a2 = roughness * roughness;
  const float lambda_V = NdotL * std::sqrt((NdotV - a2 * NdotV) * NdotV + a2);
  const float lambda_L = NdotV * std::sqrt((NdotL - a2 * NdotL) * NdotL + a2);
  // Visible-normal sampling cancels the distribution term, leaving Fresnel times G2/G1, so callers
  // need no pdf division. At roughness 0 the weight reduces to F.
  const Vec3 scaled = F * (NdotV * NdotL + lambda_V);
  const float denominator = lambda_V + lambda_L;
  return {wi, {scaled.x / denominator, scaled.y / denominator, scaled.z / denominator}};
}

}  // namespace kelvo::lit_renderer::reference
