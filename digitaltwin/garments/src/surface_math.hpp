#pragma once
// Small shaping functions the garment surfaces share. All are f32 and
// branch-free enough to sit in per-vertex loops.

#include <algorithm>
#include <cmath>

#include "vector_rules.hpp"

namespace kelvo::garments::detail {

inline constexpr float PI = 3.14159265f;
inline constexpr float TWO_PI = 6.2831855f;

// max(1 - |x|, 0): a unit hat centred at 0.
inline float tent(float x) noexcept { return std::max(1.0f - std::abs(x), 0.0f); }
// x^2 (3 - 2x) on x clamped to [0, 1].
inline float smooth(float x) noexcept {
  const float c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}
// |x|^p carrying the sign of x (+1 at zero).
inline float signed_pow(float x, float p) noexcept { return std::copysign(std::pow(std::abs(x), p), x); }
// x - floor(x): into [0, 1) for any finite x.
inline float frac(float x) noexcept { return x - exact_floor(x); }

}  // namespace kelvo::garments::detail
