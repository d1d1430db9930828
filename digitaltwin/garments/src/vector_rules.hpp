#pragma once
// The normalisation every garment rule shares: divide by the length, or use
// the fallback when the reciprocal of the length is not a finite positive
// number (zero, denormal-overflowing or non-finite length).

#include <cmath>

#include "fw/math/vec3.hpp"

namespace kelvo::garments::detail {

inline fw::Vec3 normalise_or(fw::Vec3 v, fw::Vec3 fallback) noexcept {
  const float len = v.length();
  const float rcp = 1.0f / len;
  if (std::isfinite(rcp) && rcp > 0.0f) return v / len;
  return fallback;
}

inline float clamp01(float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline float clampf(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace kelvo::garments::detail
