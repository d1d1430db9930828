#pragma once
// C++ f32 ports of the pure parts of "ssr.wesl": the roughness and edge
// fades, the hash seed of the fallback noise and the GGX BRDF sample.

#include <cstdint>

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

}  // namespace kelvo::lit_renderer::reference
