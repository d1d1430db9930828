/*
 * Pairs each packer with its inverse, so colours, normals, flags and unorm values can be squeezed
 * into 32-bit words and read back, the floats with rounding loss. Mesh and material flags are
 * first condensed into low deferred bits, few enough to share a word with a 24-bit normal.
 */
#pragma once
// C++ f32 ports of the G-buffer's packers: the shared-exponent colour
// (render/rgb9e5.wesl) and the flag and bit packers (deferred/types.wesl).

#include <cstdint>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

// Largest value of a nine-bit mantissa at the top exponent: 511/512 * 2^16 = 65408.
inline constexpr float MAX_RGB9E5 = 65408.0f;

// rgb9e5
std::int32_t floor_log2_(float x);
std::uint32_t extract_bits(std::uint32_t value, std::uint32_t offset, std::uint32_t bits);
std::uint32_t vec3_to_rgb9e5_(Vec3 rgb_in);
Vec3 rgb9e5_to_vec3_(std::uint32_t v);

// deferred types
inline constexpr std::uint32_t DEFERRED_FLAGS_UNLIT_BIT = 1;
inline constexpr std::uint32_t DEFERRED_FLAGS_FOG_ENABLED_BIT = 2;
inline constexpr std::uint32_t DEFERRED_MESH_FLAGS_SHADOW_RECEIVER_BIT = 4;
inline constexpr std::uint32_t MESH_FLAGS_SHADOW_RECEIVER_BIT = 1u << 29;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_UNLIT_BIT = 1u << 5;
inline constexpr std::uint32_t STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT = 1u << 8;

// Bit positions differ between the words, so flags are translated, not masked: mesh 1 << 29 with
// material 1 << 5 corresponds to 4 | 1 = 5.
std::uint32_t deferred_flags_from_mesh_material_flags(std::uint32_t mesh_flags, std::uint32_t mat_flags);
// x mesh flags, y material flags.
struct FlagPair {
  std::uint32_t mesh = 0, material = 0;
};
// Bits without a deferred counterpart cannot be recovered.
FlagPair mesh_material_flags_from_deferred_flags(std::uint32_t deferred_flags);
// The normal's 24 bits leave eight for flags.
std::uint32_t pack_24bit_normal_and_flags(Vec2 octahedral_normal, std::uint32_t flags);
Vec2 unpack_24bit_normal(std::uint32_t packed);
std::uint32_t unpack_flags(std::uint32_t packed);
std::uint32_t pack_unorm4x8_(Vec4 values);
Vec4 unpack_unorm4x8_(std::uint32_t v);

}  // namespace kelvo::lit_renderer::reference
