#pragma once
// The 64-bit key every lit-mesh, prepass, shadow and deferred-lighting
// pipeline is specialised from, and the 32-bit key of the mesh view layouts
// derived from it. Flag bits count from bit 0; the multi-bit fields hold
// small numbers at the shifts below. Whoever builds a key (the view key
// cache, the mesh's own bits, the material) ORs its part in; specialisation
// reads it back.
//
// Bit 22 is shared: the standard material reads it as "the view mirrors
// its image" (front and back faces swap); the view key sets it from the
// view's inverted culling.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/gpu_types/texture_format.hpp"

namespace kelvo::lit_renderer {

struct MeshPipelineKey {
  std::uint64_t bits = 0;

  static constexpr std::uint64_t TONEMAP_IN_SHADER = 1ull << 0;
  static constexpr std::uint64_t DEBAND_DITHER = 1ull << 1;
  static constexpr std::uint64_t DEPTH_PREPASS = 1ull << 2;
  static constexpr std::uint64_t NORMAL_PREPASS = 1ull << 3;
  static constexpr std::uint64_t DEFERRED_PREPASS = 1ull << 4;
  static constexpr std::uint64_t MOTION_VECTOR_PREPASS = 1ull << 5;
  static constexpr std::uint64_t MAY_DISCARD = 1ull << 6;
  static constexpr std::uint64_t ENVIRONMENT_MAP = 1ull << 7;
  static constexpr std::uint64_t SCREEN_SPACE_AMBIENT_OCCLUSION = 1ull << 8;
  static constexpr std::uint64_t UNCLIPPED_DEPTH_ORTHO = 1ull << 9;
  static constexpr std::uint64_t TEMPORAL_JITTER = 1ull << 10;
  static constexpr std::uint64_t VIEW_TRANSMISSION_TEXTURE = 1ull << 11;
  static constexpr std::uint64_t LIGHTMAPPED = 1ull << 12;
  static constexpr std::uint64_t LIGHTMAP_BICUBIC_SAMPLING = 1ull << 13;
  static constexpr std::uint64_t IRRADIANCE_VOLUME = 1ull << 14;
  static constexpr std::uint64_t VISIBILITY_RANGE_DITHER = 1ull << 15;
  static constexpr std::uint64_t SCREEN_SPACE_REFLECTIONS = 1ull << 16;
  static constexpr std::uint64_t HAS_PREVIOUS_SKIN = 1ull << 17;
  static constexpr std::uint64_t HAS_PREVIOUS_MORPH = 1ull << 18;
  static constexpr std::uint64_t OIT_ENABLED = 1ull << 19;
  static constexpr std::uint64_t DISTANCE_FOG = 1ull << 20;
  static constexpr std::uint64_t ATMOSPHERE = 1ull << 21;
  // The view mirrors its image, so front and back faces swap.
  static constexpr std::uint64_t INVERT_CULLING = 1ull << 22;
  static constexpr std::uint64_t MATERIAL_PREPASS_SHADER = 1ull << 23;
  static constexpr std::uint64_t CONTACT_SHADOWS = 1ull << 24;
  static constexpr std::uint64_t MORPH_TARGETS = 1ull << 63;

  static constexpr unsigned MSAA_SHIFT = 25, MSAA_MASK = 0x7;
  static constexpr unsigned BLEND_SHIFT = 28, BLEND_MASK = 0x7;
  static constexpr unsigned TONEMAP_METHOD_SHIFT = 31, TONEMAP_METHOD_MASK = 0xF;
  static constexpr unsigned SHADOW_FILTER_SHIFT = 35, SHADOW_FILTER_MASK = 0x3;
  static constexpr unsigned VIEW_PROJECTION_SHIFT = 37, VIEW_PROJECTION_MASK = 0x3;
  static constexpr unsigned BLUR_TAPS_SHIFT = 39, BLUR_TAPS_MASK = 0x3;
  static constexpr unsigned COLOR_TARGET_FORMAT_SHIFT = 41, COLOR_TARGET_FORMAT_MASK = 0x1F;
  static constexpr unsigned STRIP_INDEX_FORMAT_SHIFT = 58, STRIP_INDEX_FORMAT_MASK = 0x3;
  static constexpr unsigned TOPOLOGY_SHIFT = 60, TOPOLOGY_MASK = 0x7;

  // Blend field values; 5 to 7 count as opaque.
  static constexpr unsigned BLEND_OPAQUE = 0, BLEND_PREMULTIPLIED_ALPHA = 1, BLEND_MULTIPLY = 2,
                            BLEND_ALPHA = 3, BLEND_ALPHA_TO_COVERAGE = 4;
  // Shadow filter values.
  static constexpr unsigned SHADOW_FILTER_HARDWARE_2X2 = 0, SHADOW_FILTER_GAUSSIAN = 1, SHADOW_FILTER_TEMPORAL = 2;
  // View projection values.
  static constexpr unsigned VIEW_PROJECTION_NONSTANDARD = 0, VIEW_PROJECTION_PERSPECTIVE = 1,
                            VIEW_PROJECTION_ORTHOGRAPHIC = 2;

  constexpr bool contains(std::uint64_t flag) const noexcept { return (bits & flag) == flag; }
  constexpr unsigned field(unsigned shift, unsigned mask) const noexcept {
    return static_cast<unsigned>((bits >> shift) & mask);
  }
  constexpr MeshPipelineKey with_field(unsigned shift, unsigned mask, unsigned value) const noexcept {
    return {(bits & ~(std::uint64_t{mask} << shift)) | (std::uint64_t{value & mask} << shift)};
  }
  constexpr unsigned msaa_exponent() const noexcept { return field(MSAA_SHIFT, MSAA_MASK); }
  constexpr std::uint32_t msaa_samples() const noexcept { return 1u << msaa_exponent(); }
  constexpr unsigned blend() const noexcept { return field(BLEND_SHIFT, BLEND_MASK); }
  constexpr unsigned tonemap_method() const noexcept { return field(TONEMAP_METHOD_SHIFT, TONEMAP_METHOD_MASK); }
  constexpr unsigned shadow_filter() const noexcept { return field(SHADOW_FILTER_SHIFT, SHADOW_FILTER_MASK); }
  constexpr unsigned view_projection() const noexcept { return field(VIEW_PROJECTION_SHIFT, VIEW_PROJECTION_MASK); }
  constexpr unsigned blur_taps_field() const noexcept { return field(BLUR_TAPS_SHIFT, BLUR_TAPS_MASK); }
  constexpr unsigned color_target_format_code() const noexcept {
    return field(COLOR_TARGET_FORMAT_SHIFT, COLOR_TARGET_FORMAT_MASK);
  }
  constexpr unsigned strip_index_format() const noexcept {
    return field(STRIP_INDEX_FORMAT_SHIFT, STRIP_INDEX_FORMAT_MASK);
  }
  constexpr unsigned topology() const noexcept { return field(TOPOLOGY_SHIFT, TOPOLOGY_MASK); }

  // log2 of a sample count of 1, 2, 4 ... 128 into the multisample field.
  static MeshPipelineKey from_msaa_samples(std::uint32_t samples);

  friend constexpr MeshPipelineKey operator|(MeshPipelineKey a, MeshPipelineKey b) noexcept { return {a.bits | b.bits}; }
  friend constexpr bool operator==(MeshPipelineKey, MeshPipelineKey) = default;
};

// The colour target formats a key can name, by code (0 R8Unorm ... 22
// Rg11b10Ufloat). Both directions: a format without a code gives none, a
// code of 23 or more gives none.
inline constexpr unsigned MESH_TARGET_FORMAT_CODES = 23;
std::optional<unsigned> mesh_target_format_code(fw::TextureFormat format);
std::optional<fw::TextureFormat> mesh_target_format(unsigned code);

// Key of the mesh view bind-group layouts: which per-view bindings exist.
struct MeshViewLayoutKey {
  std::uint32_t bits = 0;

  static constexpr std::uint32_t MULTISAMPLED = 0x1;
  static constexpr std::uint32_t DEPTH_PREPASS = 0x2;
  static constexpr std::uint32_t NORMAL_PREPASS = 0x4;
  static constexpr std::uint32_t MOTION_VECTOR_PREPASS = 0x8;
  static constexpr std::uint32_t DEFERRED_PREPASS = 0x10;
  static constexpr std::uint32_t OIT_ENABLED = 0x20;
  static constexpr std::uint32_t ATMOSPHERE = 0x40;
  static constexpr std::uint32_t STBN = 0x80;
  static constexpr std::uint32_t TONEMAP_IN_SHADER = 0x100;
  static constexpr std::uint32_t ENVIRONMENT_MAP = 0x200;
  static constexpr std::uint32_t SCREEN_SPACE_AMBIENT_OCCLUSION = 0x400;
  static constexpr std::uint32_t IRRADIANCE_VOLUME = 0x800;
  static constexpr std::uint32_t SCREEN_SPACE_REFLECTIONS = 0x1000;
  static constexpr std::uint32_t CONTACT_SHADOWS = 0x2000;
  static constexpr std::uint32_t DISTANCE_FOG = 0x4000;
  static constexpr std::uint32_t AREA_LIGHT_LUTS = 0x8000;
  static constexpr std::uint32_t VIEW_TRANSMISSION_TEXTURE = 0x10000;
  static constexpr std::uint32_t ALL = 0x1FFFF;

  constexpr bool contains(std::uint32_t flag) const noexcept { return (bits & flag) == flag; }

  // Each flag set exactly when the mesh key has the same feature; STBN and
  // AREA_LIGHT_LUTS are never set from a mesh key.
  static MeshViewLayoutKey from_mesh_pipeline_key(MeshPipelineKey key);
  // "mesh_view_layout:" and the set flags' names in lower case, in flag
  // order, joined by ","; undefined bits are not printed.
  std::string label() const;

  friend constexpr bool operator==(MeshViewLayoutKey, MeshViewLayoutKey) = default;
};

}  // namespace kelvo::lit_renderer
