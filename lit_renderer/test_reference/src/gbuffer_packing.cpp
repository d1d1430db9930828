/*
 * Packs shading values into 32-bit words and unpacks them: a color with a shared exponent, two
 * 12-bit normal components beside eight flag bits, and four 8-bit fractions. The flag helpers
 * translate mesh and material bits into the deferred set and back. Packing rounds to the nearest
 * step, so a round trip returns a close value rather than the exact input.
 */
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"

#include <bit>
#include <cmath>

#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

namespace {

// WGSL's clamp(e, low, high) = min(max(e, low), high).
float clamp(float e, float low, float high) { return std::fmin(std::fmax(e, low), high); }
// A NaN becomes 0, because fmax returns its other operand.
float saturate(float e) { return clamp(e, 0.0f, 1.0f); }

}  // namespace

// Reads the exponent field directly: 8.0 and 10.0 both give 3. The sign is ignored, and zero or a
// subnormal gives -127.
std::int32_t floor_log2_(float x) {
  const std::uint32_t f = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t biased = (f & 0x7F800000u) >> 23u;
  return static_cast<std::int32_t>(biased) - 127;
}

std::uint32_t extract_bits(std::uint32_t value, std::uint32_t offset, std::uint32_t bits) {
  // bits must be below 32, as a shift by the full width is undefined.
  const std::uint32_t mask = (1u << bits) - 1u;
  return (value >> offset) & mask;
}

std::uint32_t vec3_to_rgb9e5_(Vec3 rgb_in) {
  const Vec3 rgb{clamp(rgb_in.x, 0.0f, MAX_RGB9E5), clamp(rgb_in.y, 0.0f, MAX_RGB9E5),
                 clamp(rgb_in.z, 0.0f, MAX_RGB9E5)};
  const float maxrgb = std::fmax(rgb.x, std::fmax(rgb.y, rgb.z));
  // The lower limit of -16 keeps the stored exponent at 0 or above, even for black. For a maximum
  // of 1.0 it is 16, denom is 2^-8 and the mantissa 256.
  std::int32_t exp_shared = std::max(-16, floor_log2_(maxrgb)) + 1 + 15;
  float denom = std::exp2(static_cast<float>(exp_shared - 15 - 9));
  const auto maxm = static_cast<std::int32_t>(std::floor(maxrgb / denom + 0.5f));
  // Rounding can carry past nine bits: 0.9999 has denom 2^-9 and rounds to 512. Doubling denom
  // brings it to 256; without this step the mantissa would spill into the next field.
  if (maxm == 512) {
    denom *= 2.0f;
    exp_shared += 1;
  }
  const std::uint32_t r = wgsl_u32(std::floor(rgb.x / denom + 0.5f));
  const std::uint32_t g = wgsl_u32(std::floor(rgb.y / denom + 0.5f));
  const std::uint32_t b = wgsl_u32(std::floor(rgb.z / denom + 0.5f));
  return (static_cast<std::uint32_t>(exp_shared) << 27u) | (b << 18u) | (g << 9u) | r;
}

Vec3 rgb9e5_to_vec3_(std::uint32_t v) {
  // Removes the bias of 15 and the nine mantissa bits, so mantissa 256 with stored exponent 16
  // decodes to 256 * 2^-8 = 1.
  const std::int32_t exponent = static_cast<std::int32_t>(extract_bits(v, 27u, 5u)) - 15 - 9;
  const float scale = std::exp2(static_cast<float>(exponent));
  return {static_cast<float>(extract_bits(v, 0u, 9u)) * scale, static_cast<float>(extract_bits(v, 9u, 9u)) * scale,
          static_cast<float>(extract_bits(v, 18u, 9u)) * scale};
}

std::uint32_t deferred_flags_from_mesh_material_flags(std::uint32_t mesh_flags, std::uint32_t mat_flags) {
  // Bits are mapped one by one between the two layouts. Input flags other than these three are
  // dropped and cannot be recovered by the reverse function.
  std::uint32_t flags = 0;
  if ((mesh_flags & MESH_FLAGS_SHADOW_RECEIVER_BIT) != 0) flags |= DEFERRED_MESH_FLAGS_SHADOW_RECEIVER_BIT;
  if ((mat_flags & STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT) != 0) flags |= DEFERRED_FLAGS_FOG_ENABLED_BIT;
  if ((mat_flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) != 0) flags |= DEFERRED_FLAGS_UNLIT_BIT;
  return flags;
}

FlagPair mesh_material_flags_from_deferred_flags(std::uint32_t deferred_flags) {
  FlagPair out;
  if ((deferred_flags & DEFERRED_MESH_FLAGS_SHADOW_RECEIVER_BIT) != 0) out.mesh |= MESH_FLAGS_SHADOW_RECEIVER_BIT;
  if ((deferred_flags & DEFERRED_FLAGS_FOG_ENABLED_BIT) != 0) out.material |= STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT;
  if ((deferred_flags & DEFERRED_FLAGS_UNLIT_BIT) != 0) out.material |= STANDARD_MATERIAL_FLAGS_UNLIT_BIT;
  return out;
}

std::uint32_t pack_24bit_normal_and_flags(Vec2 n, std::uint32_t flags) {
  // Components must already be mapped to [0, 1], since negatives saturate to 0. An input of 0.5
  // becomes 2048, which unpacks to about 0.5001.
  const std::uint32_t u1 = wgsl_u32(saturate(n.x) * 4095.0f + 0.5f);
  const std::uint32_t u2 = wgsl_u32(saturate(n.y) * 4095.0f + 0.5f);
  return (u1 & 0xFFFu) | ((u2 & 0xFFFu) << 12u) | ((flags & 0xFFu) << 24u);
}

Vec2 unpack_24bit_normal(std::uint32_t packed) {
  return {static_cast<float>(packed & 0xFFFu) / 4095.0f, static_cast<float>((packed >> 12u) & 0xFFFu) / 4095.0f};
}

std::uint32_t unpack_flags(std::uint32_t packed) { return (packed >> 24u) & 0xFFu; }

std::uint32_t pack_unorm4x8_(Vec4 values) {
  const std::uint32_t x = wgsl_u32(saturate(values.x) * 255.0f + 0.5f);
  const std::uint32_t y = wgsl_u32(saturate(values.y) * 255.0f + 0.5f);
  const std::uint32_t z = wgsl_u32(saturate(values.z) * 255.0f + 0.5f);
  const std::uint32_t w = wgsl_u32(saturate(values.w) * 255.0f + 0.5f);
  // x sits in the lowest byte, the order unpack_unorm4x8_ reads.
  return (w << 24u) | (z << 16u) | (y << 8u) | x;
}

Vec4 unpack_unorm4x8_(std::uint32_t v) {
  return {static_cast<float>(v & 0xFFu) / 255.0f, static_cast<float>((v >> 8u) & 0xFFu) / 255.0f,
          static_cast<float>((v >> 16u) & 0xFFu) / 255.0f, static_cast<float>((v >> 24u) & 0xFFu) / 255.0f};
}

}  // namespace kelvo::lit_renderer::reference
