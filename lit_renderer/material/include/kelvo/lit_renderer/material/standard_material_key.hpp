#pragma once
// The standard material's pipeline key: everything its pipelines depend on,
// folded into one 64-bit word. Bits 0-22 are features (cull faces, maps,
// transmission, clearcoat, anisotropy, second-UV choices), bits 23-31 are
// zero, bits 32-63 hold the depth bias as a saturated signed 32-bit integer.
// Several bits belong to textures the material does not have: the key never
// sets them, but a key built elsewhere (an extended material) may, and the
// specialization honours them.

#include <cstdint>

#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

using StandardMaterialKey = std::uint64_t;

namespace standard_material_key_bits {
inline constexpr std::uint64_t CULL_FRONT = 0x1;
inline constexpr std::uint64_t CULL_BACK = 0x2;
inline constexpr std::uint64_t NORMAL_MAP = 0x4;
inline constexpr std::uint64_t RELIEF_MAPPING = 0x8;
inline constexpr std::uint64_t DIFFUSE_TRANSMISSION = 0x10;
inline constexpr std::uint64_t SPECULAR_TRANSMISSION = 0x20;
inline constexpr std::uint64_t CLEARCOAT = 0x40;
inline constexpr std::uint64_t CLEARCOAT_NORMAL_MAP = 0x80;
inline constexpr std::uint64_t ANISOTROPY = 0x100;
inline constexpr std::uint64_t BASE_COLOR_UV = 0x200;
inline constexpr std::uint64_t EMISSIVE_UV = 0x400;
inline constexpr std::uint64_t METALLIC_ROUGHNESS_UV = 0x800;
inline constexpr std::uint64_t OCCLUSION_UV = 0x1000;
inline constexpr std::uint64_t SPECULAR_TRANSMISSION_UV = 0x2000;
inline constexpr std::uint64_t THICKNESS_UV = 0x4000;
inline constexpr std::uint64_t DIFFUSE_TRANSMISSION_UV = 0x8000;
inline constexpr std::uint64_t NORMAL_MAP_UV = 0x10000;
inline constexpr std::uint64_t ANISOTROPY_UV = 0x20000;
inline constexpr std::uint64_t CLEARCOAT_UV = 0x40000;
inline constexpr std::uint64_t CLEARCOAT_ROUGHNESS_UV = 0x80000;
inline constexpr std::uint64_t CLEARCOAT_NORMAL_UV = 0x100000;
inline constexpr std::uint64_t SPECULAR_UV = 0x200000;
inline constexpr std::uint64_t SPECULAR_TINT_UV = 0x400000;
inline constexpr int DEPTH_BIAS_SHIFT = 32;
}  // namespace standard_material_key_bits

// Pure, allocation-free, never fails. NaN factors leave their bits clear.
StandardMaterialKey standard_material_key(const StandardMaterial& m) noexcept;

// The depth bias as the key stores it: truncated toward zero, NaN to 0,
// saturated to the signed 32-bit range.
std::int32_t depth_bias_to_key_int(float depth_bias) noexcept;
// The key's upper word read back as a signed integer.
inline std::int32_t key_depth_bias(StandardMaterialKey key) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> standard_material_key_bits::DEPTH_BIAS_SHIFT));
}

}  // namespace kelvo::lit_renderer
