#pragma once
// WGSL's f32 -> u32 conversion: truncation toward zero, clamped to the
// u32 range (NaN gives 0), as the shaders convert.

#include <cstdint>

namespace kelvo::lit_renderer::reference {

inline std::uint32_t wgsl_u32(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967040.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

}  // namespace kelvo::lit_renderer::reference
