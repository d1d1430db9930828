#pragma once
// Small shared formulas of the groom, the coverage and the fibre mesh.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fw/math/vec3.hpp"
#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/hash.hpp"

namespace kelvo::digitaltwin::hair::groom::detail {

inline constexpr float PI = 3.14159265f;
inline constexpr float TAU = 6.28318531f;

inline float smooth(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return c * c * (3.0f - 2.0f * c);
}

// The strand hash h(i, s).
inline float strand_hash(std::uint64_t index, std::uint32_t salt) {
  return hash01(static_cast<std::uint32_t>(index), salt);
}

// Unit direction of azimuth and polar angle.
inline fw::Vec3 direction(float azimuth, float polar) {
  return {std::sin(azimuth) * std::sin(polar), std::cos(polar), std::cos(azimuth) * std::sin(polar)};
}

inline float wrap_pi(float a) { return a - TAU * std::floor((a + PI) / TAU); }

// The first operand when the plain minimum / maximum is not a number.
inline float min_or_first(float a, float b) {
  const float m = std::min(a, b);
  return std::isnan(m) ? a : m;
}
inline float max_or_first(float a, float b) {
  const float m = std::max(a, b);
  return std::isnan(m) ? a : m;
}

// How much hair a fade leaves at polar angle `polar` of azimuth `azimuth`: 1
// where the hair is full, lower where it is faded.
struct FadeRamp {
  float ramp = 0.0f;    // u_f
  float factor = 0.0f;  // c_F
  float weight = 0.0f;  // w of the side weight
};
inline FadeRamp fade_ramp(std::uint8_t fade_style, float hairline, SideWeight sw, float polar) {
  if (fade_style == 6) return {(polar / hairline - (sw.scale - 0.025f)) / 0.08f, 0.9f, sw.weight};
  return {(polar / hairline - sw.scale) / (0.995f - sw.scale), 0.88f, sw.weight};
}
inline float fade_level(const FadeRamp& f) { return 1.0f - f.factor * f.weight * smooth(f.ramp); }

// Parting gap: < 1 near the parting line at the front of the crown.
inline float parting_keep(float width, float offset, float azimuth, float polar) {
  const float g =
      1.0f - smooth((std::abs(std::sin(azimuth) * std::sin(polar) - offset) - 0.37f * width) / (0.63f * width));
  return 1.0f - 0.94f * g * smooth((std::cos(azimuth) + 0.15f) / 0.54f) * smooth((polar - 0.04f) / 0.23f);
}

// A unit vector perpendicular to `d`, taken from a fixed world axis that is
// not nearly parallel to it; (1, 0, 0) when `d` is degenerate.
inline fw::Vec3 perpendicular_from_axis(fw::Vec3 d) {
  if (!d.is_finite() || d.length_squared() == 0.0f) return {1.0f, 0.0f, 0.0f};
  const fw::Vec3 axis = std::abs(d.z) < 0.84f ? fw::Vec3(0.0f, 0.0f, 1.0f) : fw::Vec3(1.0f, 0.0f, 0.0f);
  return (axis - d * d.dot(axis)).normalize_or(fw::Vec3(1.0f, 0.0f, 0.0f));
}

}  // namespace kelvo::digitaltwin::hair::groom::detail
