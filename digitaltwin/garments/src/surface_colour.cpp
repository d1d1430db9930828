/*
 * Mixes a garment's main and accent colours at surface position (u, v), then darkens the result
 * along quilt lines when detail is wanted. One overload looks up the feature words on each call,
 * while the other takes them ready-made, which suits loops over many vertices.
 */
#include "kelvo/digitaltwin/garments/surface_colour.hpp"

#include <cmath>

#include "fw/math/float.hpp"

namespace kelvo::garments::patterns {

namespace {
constexpr float PI = 3.14159265f;
}

PatternWords PatternWords::of(const GarmentSpec& spec) noexcept {
  return {spec.has_feature("stripe"), spec.has_feature("panel"), spec.has_feature("quilt")};
}

fw::Vec3 surface_colour(const GarmentSpec& spec, float u, float v, bool detail) {
  return surface_colour(spec, PatternWords::of(spec), u, v, detail);
}

fw::Vec3 surface_colour(const GarmentSpec& spec, const PatternWords& words, float u, float v, bool detail) {
  const fw::Vec3 c = spec.color;
  const fw::Vec3 a = spec.accent;
  fw::Vec3 out = c;
  const float bands = 8.0f * v;
  const bool in_stripe =
      bands - std::floor(bands) < 0.24f || std::abs(u - 0.25f) < 0.026f || std::abs(u - 0.75f) < 0.026f;
  if (words.stripe && in_stripe) {
    out = c * 0.100000024f + a * 0.9f;
  } else if (words.panel) {
    // The second modulo keeps negative sums in range: -1 becomes 2. At u = 0.4, v = 0.3 the sum is
    // 2 + 1 = 3, so the patch is tinted.
    const int patch = fw::saturating_cast<int>(std::floor(6.0f * u)) + fw::saturating_cast<int>(std::floor(4.0f * v));
    if (((patch % 3) + 3) % 3 == 0) out = c * 0.63f + a * 0.37f;
  }
  if (detail && words.quilt) {
    const float m = std::min(std::abs(std::sin((9.0f * u + 8.0f * v) * PI)), std::abs(std::sin((9.0f * u - 8.0f * v) * PI)));
    out = out * (0.81f + 0.19f * std::min(5.0f * m, 1.0f));
  }
  return out;
}

}  // namespace kelvo::garments::patterns
