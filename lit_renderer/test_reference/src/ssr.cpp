#include "kelvo/lit_renderer/reference/ssr.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_functions.hpp"
#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"
#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {
float step(float edge, float x) { return x < edge ? 0.0f : 1.0f; }
}  // namespace

bool ssr_in_roughness_window(float r, const ScreenSpaceReflectionsSettingsValues& s) {
  return !(r < s.min_perceptual_roughness || r > s.max_perceptual_roughness);
}

float ssr_roughness_fade(float r, const ScreenSpaceReflectionsSettingsValues& s) {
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
    const float d = std::min(c, 1.0f - c);
    return s.edge_fadeout_no_longer_active >= s.edge_fadeout_fully_active
               ? step(s.edge_fadeout_no_longer_active, d)
               : smoothstep(s.edge_fadeout_no_longer_active, s.edge_fadeout_fully_active, d);
  };
  return axis(uv.x) * axis(uv.y);
}

std::uint32_t ssr_noise_seed(std::uint32_t x, std::uint32_t y, std::uint32_t frame_count) {
  return (x * 2131358057u) ^ (y * 3416869721u) ^ (frame_count * 1199786941u);
}

float ssr_environment_weight(float hit_alpha, float fade) { return 1.0f - (1.0f - hit_alpha) * fade; }

BrdfSample sample_specular_brdf(Vec3 wo, float roughness, Vec3 F0, Vec2 urand, Vec3 N) {
  const Vec3 wi = sample_visible_ggx(urand, roughness, N, wo);
  const Vec3 H = normalize(wo + wi);
  const float NdotL = std::max(dot(N, wi), 0.0001f);
  const float NdotV = std::max(dot(N, wo), 0.0001f);
  const float VdotH = std::max(dot(wo, H), 0.0001f);
  const Vec3 F = F_Schlick_vec(F0, 1.0f, VdotH);
  const float a2 = roughness * roughness;
  const float lambda_V = NdotL * std::sqrt((NdotV - a2 * NdotV) * NdotV + a2);
  const float lambda_L = NdotV * std::sqrt((NdotL - a2 * NdotL) * NdotL + a2);
  const Vec3 scaled = F * (NdotV * NdotL + lambda_V);
  const float denominator = lambda_V + lambda_L;
  return {wi, {scaled.x / denominator, scaled.y / denominator, scaled.z / denominator}};
}

Vec4 evaluate_ssr(const ViewTransforms& view, Vec3 R_world, Vec3 P_world, float jitter,
                  const ScreenSpaceReflectionsSettingsValues& s, const DepthImage& depth,
                  const std::function<Vec3(Vec2 uv)>& colour) {
  DepthRayMarch march = depth_ray_march_new_from_depth(depth.size);
  march.ray_start_cs = view.position_world_to_ndc(P_world);
  depth_ray_march_to_cs_dir_impl(march, view.direction_world_to_clip(normalize(R_world)), true);
  march.linear_steps = s.linear_steps;
  march.linear_march_exponent = s.linear_march_exponent;
  march.bisection_steps = s.bisection_steps;
  march.use_secant = s.use_secant;
  march.depth_thickness_linear_z = s.thickness;
  march.jitter = jitter;
  march.march_behind_surfaces = false;
  const DepthRayMarchResult result = depth_ray_march_march(march, depth, view.perspective_camera_near());
  if (!result.hit) return {0, 0, 0, 1};
  const Vec3 c = colour(result.hit_uv);
  return {c.x, c.y, c.z, 0};
}

Vec4 ssr_fragment(const DeferredView& view, const SsrFragmentInput& in, const ScreenSpaceReflectionsSettingsValues& s,
                  const DepthImage& depth, const std::function<Vec3(Vec2 uv)>& colour) {
  const PbrInputValues pbr =
      pbr_input_from_deferred_gbuffer(view, {in.frag_coord.x, in.frag_coord.y, in.depth, 1.0f}, in.gbuffer);
  const float perceptual_roughness = pbr.material.perceptual_roughness;
  if (!ssr_in_roughness_window(perceptual_roughness, s)) return in.colour;
  float fade = ssr_roughness_fade(perceptual_roughness, s);
  const Vec3 ndc = view.transforms.frag_coord_to_ndc({in.frag_coord.x, in.frag_coord.y, in.depth, 1.0f});
  fade *= ssr_edge_fade(render::shader_reference::ndc_to_uv({ndc.x, ndc.y}), s);

  const Vec3 world_position = xyz(pbr.world_position);
  const Vec3 N = pbr.N, V = pbr.V;
  const Mat3 B = render::shader_reference::orthonormalize(N);
  const float roughness = perceptualRoughnessToRoughness(perceptual_roughness);
  const Vec3 base_color = xyz(pbr.material.base_color);
  const Vec3 F0 = calculate_F0(base_color, pbr.material.metallic, pbr.material.reflectance);

  Vec2 urand;
  float jitter = 0;
  if (in.noise) {
    urand = {in.noise->x, in.noise->y};
    jitter = in.noise->z;
  } else {
    std::uint32_t state = ssr_noise_seed(static_cast<std::uint32_t>(in.frag_coord.x),
                                         static_cast<std::uint32_t>(in.frag_coord.y), in.frame_count);
    urand = rand_vec2f(state);
    jitter = rand_f(state);
  }
  // transpose(B) * V: V in the frame's basis.
  const Vec3 wo{dot(B.c[0], V), dot(B.c[1], V), dot(B.c[2], V)};
  const BrdfSample brdf = sample_specular_brdf(wo, roughness, F0, urand, {0, 0, 1});
  const Vec3 R = mul(B, brdf.wi);
  const Vec4 hit = evaluate_ssr(view.transforms, R, world_position, jitter, s, depth, colour);
  Vec3 indirect = Vec3{hit.x, hit.y, hit.z} * brdf.value_over_pdf * fade;
  if (in.environment_specular)
    indirect = indirect + view.exposure * *in.environment_specular * pbr.specular_occlusion *
                              ssr_environment_weight(hit.w, fade);
  return {in.colour.x + indirect.x, in.colour.y + indirect.y, in.colour.z + indirect.z, in.colour.w};
}

}  // namespace kelvo::lit_renderer::reference
