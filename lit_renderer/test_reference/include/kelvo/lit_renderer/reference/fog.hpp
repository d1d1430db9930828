#pragma once
// C++ f32 ports of "fog.wesl" (the four distance-fog laws and the fog colour
// tinted by directional in-scattering) and of the lit shader's apply_fog,
// with the directional lights and their shadow factors given by the caller.
// Exponentials are 1 - 1 / exp(x), as the shader writes them.

#include <cstdint>
#include <span>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

inline constexpr std::uint32_t FOG_MODE_OFF = 0;
inline constexpr std::uint32_t FOG_MODE_LINEAR = 1;
inline constexpr std::uint32_t FOG_MODE_EXPONENTIAL = 2;
inline constexpr std::uint32_t FOG_MODE_EXPONENTIAL_SQUARED = 3;
inline constexpr std::uint32_t FOG_MODE_ATMOSPHERIC = 4;

// The shader's Fog record.
struct FogParams {
  Vec4 base_color;
  Vec4 directional_light_color;
  Vec3 be;
  float directional_light_exponent = 0;
  Vec3 bi;
  std::uint32_t mode = FOG_MODE_OFF;
};

Vec4 scattering_adjusted_fog_color(const FogParams& fog, Vec3 scattering);
Vec4 linear_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering);
Vec4 exponential_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering);
Vec4 exponential_squared_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering);
Vec4 atmospheric_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering);

// One directional light as apply_fog sees it: the direction towards the
// light, its colour and the shadow lookup's result at the fragment (1 for a
// light without shadows).
struct FogDirectionalLight {
  Vec3 direction_to_light;
  Vec3 color;
  float shadow = 1;
};

// The per-fragment fog: Euclidean distance from the view, the lights' lobes
// (only when the directional colour's alpha is above 0), then the law of
// `mode`; any other mode returns the input colour.
Vec4 apply_fog(const FogParams& fog, Vec4 input_color, Vec3 fragment_world_position, Vec3 view_world_position,
               float exposure, std::span<const FogDirectionalLight> lights);

}  // namespace kelvo::lit_renderer::reference
