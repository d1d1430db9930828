/*
 * Blends a distance-dependent fog color over an input color. apply_fog measures the distance from
 * view to fragment, sums the glow of the directional lights when the fog's light color has
 * positive alpha, and passes both to the falloff function chosen by the mode. Each falloff first
 * tints the base fog color with that sum, then weighs fog against input. The input's alpha passes
 * through unchanged.
 */
#include "kelvo/lit_renderer/reference/fog.hpp"

#include <algorithm>
#include <cmath>

#include "lighting_vec.hpp"


namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

// 1 - 1 / exp(x), rounded per step as the shader does.
float rising(float x) { return 1.0f - 1.0f / std::exp(x); }

Vec4 blended(Vec4 input, Vec4 fog_color, float factor) {
  // The fog's alpha caps the blend: alpha 0.5 with a factor of 0.8 mixes in 40 percent fog.
  const float a = fog_color.w * factor;
  return {mix(input.x, fog_color.x, a), mix(input.y, fog_color.y, a), mix(input.z, fog_color.z, a), input.w};
}

}  // namespace

Vec4 scattering_adjusted_fog_color(const FogParams& fog, Vec3 scattering) {
  const Vec4 d = fog.directional_light_color;
  // The light color's alpha is both the switch and the strength of the tint. The returned alpha is
  // the base color's, so scattering never changes the fog's opacity.
  if (d.w > 0.0f) {
    return {fog.base_color.x + scattering.x * d.x * d.w, fog.base_color.y + scattering.y * d.y * d.w,
            fog.base_color.z + scattering.z * d.z * d.w, fog.base_color.w};
  }
  return fog.base_color;
}

Vec4 linear_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering) {
  const Vec4 c = scattering_adjusted_fog_color(fog, scattering);
  const float start = fog.be.x, end = fog.be.y;
  // The clamp holds the fog at none before start and full after end. With start 10, end 50 and
  // distance 20, (50 - 20) / 40 = 0.75, so the factor is 0.25. Start and end must differ, since
  // their difference is the divisor.
  return blended(input_color, c, 1.0f - std::clamp((end - distance) / (end - start), 0.0f, 1.0f));
}

Vec4 exponential_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering) {
  const Vec4 c = scattering_adjusted_fog_color(fog, scattering);
  return blended(input_color, c, rising(distance * fog.be.x));
}

Vec4 exponential_squared_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering) {
  const Vec4 c = scattering_adjusted_fog_color(fog, scattering);
  const float t = distance * fog.be.x;
  // Squaring keeps near fog thinner and thickens it faster past t = 1: t = 0.5 gives about 0.22
  // here, against 0.39 in exponential_fog.
  return blended(input_color, c, rising(t * t));
}

Vec4 atmospheric_fog(const FogParams& fog, Vec4 input_color, float distance, Vec3 scattering) {
  const Vec4 c = scattering_adjusted_fog_color(fog, scattering);
  const Vec3 e{rising(distance * fog.be.x), rising(distance * fog.be.y), rising(distance * fog.be.z)};
  const Vec3 i{rising(distance * fog.bi.x), rising(distance * fog.bi.y), rising(distance * fog.bi.z)};
  // Not a mix: e removes input light and i adds fog light, each with its own density per channel,
  // so the two weights need not sum to 1.
  return {input_color.x * (1.0f - e.x * c.w) + c.x * i.x * c.w, input_color.y * (1.0f - e.y * c.w) + c.y * i.y * c.w,
          input_color.z * (1.0f - e.z * c.w) + c.z * i.z * c.w, input_color.w};
}

Vec4 apply_fog(const FogParams& fog, Vec4 input_color, Vec3 fragment_world_position, Vec3 view_world_position,
               float exposure, std::span<const FogDirectionalLight> lights) {
  const Vec3 offset = fragment_world_position - view_world_position;
  const float distance = length(offset);
  Vec3 scattering{0, 0, 0};
  // This is the same condition scattering_adjusted_fog_color tests; when it fails the sum would go
  // unused, so the loop is skipped.
  if (fog.directional_light_color.w > 0.0f) {
    const Vec3 dir{offset.x / distance, offset.y / distance, offset.z / distance};
    for (const FogDirectionalLight& l : lights) {
      // The max keeps a light behind the view direction from giving pow a negative base. A larger
      // exponent narrows the glow: a cosine of 0.9 with exponent 8 gives about 0.43.
      const float lobe = std::pow(std::max(dot(dir, l.direction_to_light), 0.0f), fog.directional_light_exponent);
      const Vec3 contribution = l.color * lobe * exposure;
      scattering = scattering + contribution * l.shadow;
    }
  }
  switch (fog.mode) {
    case FOG_MODE_LINEAR: return linear_fog(fog, input_color, distance, scattering);
    case FOG_MODE_EXPONENTIAL: return exponential_fog(fog, input_color, distance, scattering);
    case FOG_MODE_EXPONENTIAL_SQUARED: return exponential_squared_fog(fog, input_color, distance, scattering);
    case FOG_MODE_ATMOSPHERIC: return atmospheric_fog(fog, input_color, distance, scattering);
    default: return input_color;
  }
}

}  // namespace kelvo::lit_renderer::reference
