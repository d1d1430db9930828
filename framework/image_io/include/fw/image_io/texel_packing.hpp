#pragma once
// Packing float texels into the storage of half-float and shared-exponent
// formats, and back: what generators of float tables and readers of them
// need without a GPU.

#include <array>
#include <cstdint>

namespace fw {

// IEEE binary16, rounded to nearest even; overflow becomes infinity, NaN
// stays NaN.
std::uint16_t f32_to_f16(float value) noexcept;
float f16_to_f32(std::uint16_t bits) noexcept;

// Rgb9e5Ufloat: three 9-bit mantissas (bits 0, 9, 18) sharing a 5-bit
// exponent (bits 27..31, bias 15). Negative values and NaN become 0, values
// above 65408 clamp to it; each channel rounds to nearest at the shared
// exponent.
std::uint32_t pack_rgb9e5(float r, float g, float b) noexcept;
std::array<float, 3> unpack_rgb9e5(std::uint32_t packed) noexcept;

}  // namespace fw
