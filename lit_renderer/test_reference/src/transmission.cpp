#include "kelvo/lit_renderer/reference/transmission.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/lit_renderer/reference/pbr_utils.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

float ior_corrected_roughness(float roughness, float ior) { return roughness * std::clamp(2.0f * ior - 2.0f, 0.0f, 1.0f); }

Vec3 transmission_refract(Vec3 N, Vec3 V, float ior) {
  const float eta = 1.0f / ior;
  const Vec3 I = -V;
  const float c = dot(N, I);
  const float k = std::max(1.0f - eta * eta * (1.0f - c * c), 0.0f);
  return eta * I - (eta * c + std::sqrt(k)) * N;
}

Vec2 transmission_tap_offset(std::uint32_t i, std::uint32_t spirals, float angle0, float aspect) {
  // Even points of the spiral first, so four taps still cover a whole turn.
  static constexpr std::uint32_t ORDER[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  const std::uint32_t spiral = i >> 3u;
  const float angle = (angle0 + static_cast<float>(spiral) / static_cast<float>(spirals)) * 2.0f * 3.141592653589793f;
  Vec2 offset = SPIRAL_OFFSETS[ORDER[i & 7u]];
  offset = offset * (1.0f - 0.5f * static_cast<float>(spiral + 1u) / static_cast<float>(spirals));
  // Columns (cos, -sin) and (sin, cos).
  const float c = std::cos(angle), s = std::sin(angle);
  const Vec2 r{c * offset.x + s * offset.y, -s * offset.x + c * offset.y};
  return {r.x, r.y * aspect};
}

Vec3 transmission_firefly_clamp(Vec3 rgb, float blur_intensity) {
  if (rgb.x == 0.0f && rgb.y == 0.0f && rgb.z == 0.0f) return rgb;
  const Vec3 n = normalize(rgb);
  const float d = saturate(blur_intensity / 2.0f);
  return {std::min(rgb.x, n.x / d), std::min(rgb.y, n.y / d), std::min(rgb.z, n.z / d)};
}

}  // namespace kelvo::lit_renderer::reference
