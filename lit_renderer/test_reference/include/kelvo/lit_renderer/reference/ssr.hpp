#pragma once
// C++ f32 ports of "ssr.wesl": the roughness and edge fades, the hash seed
// of the fallback noise, the GGX BRDF sample, and the whole fragment (the
// G-buffer decode, the noise, the sampled reflection ray marched through
// the depth, the colour read at the hit and the fades), over lookups the
// caller gives for the depth, the lit colour and the noise.

#include <cstdint>
#include <functional>
#include <optional>

#include "kelvo/lit_renderer/reference/deferred_functions.hpp"
#include "kelvo/lit_renderer/reference/raymarch.hpp"
#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;

struct ScreenSpaceReflectionsSettingsValues {
  float min_perceptual_roughness = 0.08f;
  float min_perceptual_roughness_fully_active = 0.12f;
  float max_perceptual_roughness_starts_to_fade = 0.35f;
  float max_perceptual_roughness = 0.55f;
  float edge_fadeout_fully_active = 0.0f;
  float edge_fadeout_no_longer_active = 0.0f;
  // The march (the reflection record's last five members).
  float thickness = 0.25f;
  std::uint32_t linear_steps = 10;
  float linear_march_exponent = 1.0f;
  std::uint32_t bisection_steps = 5;
  bool use_secant = true;
};

// The pass leaves pixels outside [min, max] unchanged.
bool ssr_in_roughness_window(float r, const ScreenSpaceReflectionsSettingsValues& s);
float ssr_roughness_fade(float r, const ScreenSpaceReflectionsSettingsValues& s);
float ssr_edge_fade(Vec2 uv, const ScreenSpaceReflectionsSettingsValues& s);
std::uint32_t ssr_noise_seed(std::uint32_t x, std::uint32_t y, std::uint32_t frame_count);
// The weight the reflection keeps of the environment specular.
float ssr_environment_weight(float hit_alpha, float fade);

struct BrdfSample {
  Vec3 wi;
  Vec3 value_over_pdf;
};
BrdfSample sample_specular_brdf(Vec3 wo, float roughness, Vec3 F0, Vec2 urand, Vec3 N);

// evaluate_ssr: (the colour read at the hit, 0) or (0, 0, 0, 1) on a miss.
// The march starts at the world position's NDC and runs the world
// direction's clip-space direction to the frustum's edge.
Vec4 evaluate_ssr(const ViewTransforms& view, Vec3 R_world, Vec3 P_world, float jitter,
                  const ScreenSpaceReflectionsSettingsValues& s, const DepthImage& depth,
                  const std::function<Vec3(Vec2 uv)>& colour);

// What one pixel of the pass reads.
struct SsrFragmentInput {
  Vec2 frag_coord;  // pixel centre
  float depth = 0;  // the prepass depth at the pixel
  Vec4 colour;      // the lit colour at the pixel
  GBufferPixel gbuffer{};
  std::uint32_t frame_count = 0;
  // The blue-noise texel of this pixel and frame, when the noise texture is
  // larger than 1 x 1 in both axes; the hash of the pixel otherwise.
  std::optional<Vec4> noise;
  // With an environment map: the probe's specular light for the pixel's
  // lighting input (the probe lookup is ported on its own).
  std::optional<Vec3> environment_specular;
};

// The fragment: the input colour untouched outside [min, max] roughness,
// else the colour plus the reflection (and the environment specular the
// lighting pass left out, weighted by what the ray missed).
Vec4 ssr_fragment(const DeferredView& view, const SsrFragmentInput& in, const ScreenSpaceReflectionsSettingsValues& s,
                  const DepthImage& depth, const std::function<Vec3(Vec2 uv)>& colour);

}  // namespace kelvo::lit_renderer::reference
