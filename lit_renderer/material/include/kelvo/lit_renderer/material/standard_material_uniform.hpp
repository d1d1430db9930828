#pragma once
// The standard material's GPU record (the uniform `StandardMaterial` of the
// shader library, 192 bytes): the values the shaders read, the material flag
// bits with the alpha mode in bits 29-31, and the writer that places them at
// the offsets of the host layout (gpu_record_layouts.hpp) with every other
// byte zero.
//
// Two flags depend on the GPU image a texture became (its format), so the
// record takes the prepared formats as inputs: a texture whose image is not
// prepared yet leaves its format flag clear.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/gpu_types/texture_format.hpp"
#include "fw/math/mat3.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/gpu_core/layout/record_writer.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

namespace standard_material_flags {
inline constexpr std::uint32_t BASE_COLOR_TEXTURE = 1u << 0;
inline constexpr std::uint32_t EMISSIVE_TEXTURE = 1u << 1;
inline constexpr std::uint32_t METALLIC_ROUGHNESS_TEXTURE = 1u << 2;
inline constexpr std::uint32_t OCCLUSION_TEXTURE = 1u << 3;
inline constexpr std::uint32_t DOUBLE_SIDED = 1u << 4;
inline constexpr std::uint32_t UNLIT = 1u << 5;
inline constexpr std::uint32_t TWO_COMPONENT_NORMAL_MAP = 1u << 6;
inline constexpr std::uint32_t FLIP_NORMAL_MAP_Y = 1u << 7;
inline constexpr std::uint32_t FOG_ENABLED = 1u << 8;
inline constexpr std::uint32_t DEPTH_MAP = 1u << 9;
inline constexpr std::uint32_t ATTENUATION_ENABLED = 1u << 13;
inline constexpr std::uint32_t METALLIC_ROUGHNESS_RG = 1u << 20;
inline constexpr std::uint32_t PARALLAX_PRESERVE_SECONDARY_UV = 1u << 21;
inline constexpr std::uint32_t ALPHA_MODE_RESERVED_BITS = 7u << 29;
inline constexpr int ALPHA_MODE_SHIFT = 29;
}  // namespace standard_material_flags

// The 3-bit alpha-mode field value (not the variant order: AlphaToCoverage
// is 6, Add 4, Multiply 5).
std::uint32_t alpha_mode_field(AlphaMode::Kind kind) noexcept;

// Formats of the prepared GPU images of the two textures whose format shows
// in the flags; none while the image is not prepared.
struct PreparedTextureFormats {
  std::optional<fw::TextureFormat> normal_map;
  std::optional<fw::TextureFormat> metallic_roughness;
};

// Normal maps holding only x and y (z derived in the shader).
bool is_two_component_normal_map_format(fw::TextureFormat f) noexcept;
// Formats with exactly the red and green channels.
bool is_rg_format(fw::TextureFormat f) noexcept;

struct GpuStandardMaterial {
  fw::Vec4 base_color{};
  fw::Vec4 emissive{};  // rgb, then the exposure weight
  fw::Vec4 attenuation_color{};
  fw::Mat3 uv_transform = fw::Mat3::IDENTITY;
  fw::Vec3 reflectance{};  // specular tint x reflectance
  float perceptual_roughness = 0.0f;
  float metallic = 0.0f;
  float diffuse_transmission = 0.0f;
  float specular_transmission = 0.0f;
  float thickness = 0.0f;
  float ior = 0.0f;
  float attenuation_distance = 0.0f;
  float clearcoat = 0.0f;
  float clearcoat_perceptual_roughness = 0.0f;
  float anisotropy_strength = 0.0f;
  fw::Vec2 anisotropy_rotation{};  // (cos, sin)
  std::uint32_t flags = 0;
  float alpha_cutoff = 0.5f;
  float parallax_depth_scale = 0.0f;
  float max_parallax_layer_count = 0.0f;
  float lightmap_exposure = 0.0f;
  std::uint32_t max_relief_mapping_search_steps = 0;
  std::uint32_t deferred_lighting_pass_id = 0;
};

std::uint32_t standard_material_flags_of(const StandardMaterial& m, const PreparedTextureFormats& formats) noexcept;
GpuStandardMaterial gpu_standard_material(const StandardMaterial& m, const PreparedTextureFormats& formats);

// Writes the record into `out` (at least 192 bytes), zeroing it first.
void write_gpu_standard_material(const GpuStandardMaterial& record, gpu_core::layout::RecordWriter out);

// Appends the record to a shared plain-data buffer at its end, growing it by
// 192 zero bytes first; returns the record's byte offset.
std::size_t append_gpu_standard_material(const GpuStandardMaterial& record, std::vector<std::byte>& shared);

}  // namespace kelvo::lit_renderer
