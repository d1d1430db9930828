#pragma once
// The one ramp every body and face rule uses, in single precision.

#include <algorithm>

namespace kelvo::digitaltwin::scan_character {

// S(t) = t^2 (3 - 2t) on t clamped to [0, 1]. A NaN t stays NaN.
inline float smooth01(float t) noexcept {
  const float c = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return c * c * (3.0f - 2.0f * c);
}

// S((v - e0) / (e1 - e0)); the span is the difference of the two f32 edges.
inline float smoothstep(float e0, float e1, float v) noexcept { return smooth01((v - e0) / (e1 - e0)); }

inline float clamp01(float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace kelvo::digitaltwin::scan_character
