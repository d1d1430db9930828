#pragma once
// The normalisation every garment rule shares: divide by the length, or use
// the fallback when the reciprocal of the length is not a finite positive
// number (zero, denormal-overflowing or non-finite length).

#include <cmath>
#include <cstdint>
#include <limits>

#include "fw/math/vec3.hpp"

namespace kelvo::garments::detail {

// Whether 1 / len is a finite positive number, without the division (the
// divider is the busiest unit of the per-vertex rules): exactly the lengths
// from 0x1.000008p-128 to the largest float, as checked over every float.
inline bool has_finite_positive_reciprocal(float len) noexcept {
  return len >= 0x1.000008p-128f && len <= std::numeric_limits<float>::max();
}

inline fw::Vec3 normalise_or(fw::Vec3 v, fw::Vec3 fallback) noexcept {
  const float len = v.length();
  if (has_finite_positive_reciprocal(len)) return v / len;
  return fallback;
}

// std::floor without the library call, around which every live register
// was spilled: the same bits for every float (sign of zero, NaN and
// infinities included), checked over all of them.
inline float exact_floor(float x) noexcept {
  if (!(std::abs(x) < 8388608.0f)) return x;  // already whole, or not a number
  float t = static_cast<float>(static_cast<std::int32_t>(x));
  if (t > x) t -= 1.0f;
  return t == 0.0f ? std::copysign(0.0f, x) : t;
}

inline float clamp01(float x) noexcept { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline float clampf(float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace kelvo::garments::detail
