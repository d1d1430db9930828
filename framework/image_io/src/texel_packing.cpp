/*
 * Converts float texels to and from two compact encodings, 16-bit half floats and the
 * shared-exponent RGB9E5 word. The half conversions work mostly on the bit patterns, while the
 * RGB9E5 ones scale by powers of two. Packing rounds and unpacking is exact, and the functions
 * share no state beyond the RGB9E5 constants.
 */
#include "fw/image_io/texel_packing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace fw {

std::uint16_t f32_to_f16(float value) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity stays infinity. A NaN keeps its sign but loses its payload; the 0x200 bit keeps the
  // mantissa nonzero, without which it would turn into infinity.
  if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  // Moves the exponent from bias 127 to bias 15: 1.0f has exponent 127, so e is 15 and the result
  // is 0x3C00.
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Subnormal (or zero) in half precision: shift the full significand.
    if (e < -10) return sign;
    // A subnormal has no implied leading one, so the hidden bit is made explicit before the shift.
    // 2^-15 gives e = 0, shift 14 and 0x800000 >> 14 = 0x200.
    mantissa |= 0x800000u;
    const int shift = 14 - e;
    const std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    // Rounds to nearest, ties to even. A carry up to 0x400 is the smallest normal half, so it
    // needs no special case.
    const std::uint32_t rounded = half + ((rest > halfway || (rest == halfway && (half & 1u))) ? 1u : 0u);
    return static_cast<std::uint16_t>(sign | rounded);
  }
  std::uint32_t out = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // 65520.0f gives 0x7BFF with rest exactly 0x1000; the odd result rounds up to 0x7C00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (out & 1u))) ++out;  // may carry into the exponent: still right
  return static_cast<std::uint16_t>(sign | out);
}

float f16_to_f32(std::uint16_t h) noexcept {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  const std::uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) {
    // Zero and subnormals count steps of 2^-24. Negating the magnitude below also preserves
    // negative zero.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  // 112 is the bias difference, 127 - 15.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

namespace {
constexpr int RGB9E5_MANTISSA_BITS = 9;
constexpr int RGB9E5_BIAS = 15;
constexpr int RGB9E5_MAX_EXPONENT = 31;
constexpr float RGB9E5_MAX = 65408.0f;  // 511/512 × 2^16
}  // namespace

// The largest channel picks the exponent for all three. For 1.0 the exponent is 16 and the scale
// 2^-8, which stores 256. Negative and NaN channels become 0, and infinity becomes RGB9E5_MAX.
std::uint32_t pack_rgb9e5(float r, float g, float b) noexcept {
  auto clamp = [](float v) { return v > 0.0f ? std::min(v, RGB9E5_MAX) : 0.0f; };  // NaN fails v > 0
  const float rc = clamp(r), gc = clamp(g), bc = clamp(b);
  const float max_channel = std::max(rc, std::max(gc, bc));
  // The 1e-30f floor keeps log2 away from zero, whose infinite result could not be cast to int.
  // Black ends with exponent 0.
  int exponent = std::max(-RGB9E5_BIAS - 1, static_cast<int>(std::floor(std::log2(std::max(max_channel, 1e-30f))))) +
                 1 + RGB9E5_BIAS;
  double scale = std::ldexp(1.0, exponent - RGB9E5_BIAS - RGB9E5_MANTISSA_BITS);
  // Rounding can push the largest channel to 512, one more than 9 bits hold. 0.9995 at scale 2^-9
  // does so; one exponent up it is stored as 256.
  if (std::floor(max_channel / scale + 0.5) >= 512.0) {
    ++exponent;
    scale *= 2.0;
  }
  exponent = std::min(exponent, RGB9E5_MAX_EXPONENT);
  auto mantissa = [&](float v) {
    return std::min<std::uint32_t>(511u, static_cast<std::uint32_t>(std::floor(v / scale + 0.5)));
  };
  return mantissa(rc) | mantissa(gc) << 9 | mantissa(bc) << 18 | static_cast<std::uint32_t>(exponent) << 27;
}

std::array<float, 3> unpack_rgb9e5(std::uint32_t packed) noexcept {
  const int exponent = static_cast<int>(packed >> 27);
  // The mantissas have no implied leading one, so each channel is just mantissa times scale: 256
  // at exponent 16 gives 256 * 2^-8 = 1.0.
  const float scale = std::ldexp(1.0f, exponent - RGB9E5_BIAS - RGB9E5_MANTISSA_BITS);
  return {static_cast<float>(packed & 0x1FFu) * scale, static_cast<float>((packed >> 9) & 0x1FFu) * scale,
          static_cast<float>((packed >> 18) & 0x1FFu) * scale};
}

}  // namespace fw
