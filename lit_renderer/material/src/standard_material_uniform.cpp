/*
 * Converts a StandardMaterial into the record the shaders read and writes that record as bytes.
 * The values and flag bits are computed first, then each value is placed at the slot the host
 * layout gives for its field name. Appending grows a shared byte buffer and returns where the
 * record starts. The formats of two prepared textures are passed in separately, because some flags
 * depend on how a texture is stored and not only on whether it is set.
 */
#include "kelvo/lit_renderer/material/standard_material_uniform.hpp"

#include <cmath>

#include "kelvo/lit_renderer/material/gpu_record_layouts.hpp"

namespace kelvo::lit_renderer {

namespace {

using gpu_core::layout::FieldSlot;
using gpu_core::layout::field;

// Slots of the record, resolved once from the host layout.
struct Slots {
  // The initialiser in slots() fills these by position. They all have the same type, so a changed
  // order would compile and send values to the wrong fields.
  FieldSlot base_color, emissive, attenuation_color, uv_transform, reflectance, perceptual_roughness, metallic,
      diffuse_transmission, specular_transmission, thickness, ior, attenuation_distance, clearcoat,
      clearcoat_perceptual_roughness, anisotropy_strength, anisotropy_rotation, flags, alpha_cutoff,
      parallax_depth_scale, max_parallax_layer_count, lightmap_exposure, max_relief_mapping_search_steps,
      deferred_lighting_pass_id;
};

const Slots& slots() {
  // A function-local static is initialised once, on the first call and safely across threads, so
  // the lookups by name are not repeated for each material.
  static const Slots s = [] {
    const auto* r = standard_material_record();
    return Slots{field(r, "base_color"), field(r, "emissive"), field(r, "attenuation_color"),
                 field(r, "uv_transform"), field(r, "reflectance"), field(r, "perceptual_roughness"),
                 field(r, "metallic"), field(r, "diffuse_transmission"), field(r, "specular_transmission"),
                 field(r, "thickness"), field(r, "ior"), field(r, "attenuation_distance"), field(r, "clearcoat"),
                 field(r, "clearcoat_perceptual_roughness"), field(r, "anisotropy_strength"),
                 field(r, "anisotropy_rotation"), field(r, "flags"), field(r, "alpha_cutoff"),
                 field(r, "parallax_depth_scale"), field(r, "max_parallax_layer_count"),
                 field(r, "lightmap_exposure"), field(r, "max_relief_mapping_search_steps"),
                 field(r, "deferred_lighting_pass_id")};
  }();
  return s;
}

// Counts from the first ASTC format in steps of three: offset 0 is the 4x4 unorm, 1 its sRGB form,
// 2 its HDR form and 3 the next block size's unorm. This relies on the enumerators being
// consecutive.
bool is_plain_unorm_astc(fw::TextureFormat f) noexcept {
  // Each ASTC block size comes as unorm, unorm-sRGB and HDR, in that order.
  const auto first = static_cast<int>(fw::TextureFormat::Astc4x4Unorm);
  const auto last = static_cast<int>(fw::TextureFormat::Astc12x12Hdr);
  const auto v = static_cast<int>(f);
  return v >= first && v <= last && (v - first) % 3 == 0;
}

}  // namespace

// The numbers are written out so that they do not depend on the order of the enumerators. They end
// up in the flags word that the shaders read.
std::uint32_t alpha_mode_field(AlphaMode::Kind kind) noexcept {
  switch (kind) {
    case AlphaMode::Kind::Opaque: return 0;
    case AlphaMode::Kind::Mask: return 1;
    case AlphaMode::Kind::Blend: return 2;
    case AlphaMode::Kind::Premultiplied: return 3;
    case AlphaMode::Kind::Add: return 4;
    case AlphaMode::Kind::Multiply: return 5;
    case AlphaMode::Kind::AlphaToCoverage: return 6;
  }
  // Reached only by a value outside the enumerators, which is then treated as opaque.
  return 0;
}

// Differs from is_rg_format in both directions: plain unorm ASTC counts here but not there, while
// a signed format such as Bc5RgSnorm counts there but not here.
bool is_two_component_normal_map_format(fw::TextureFormat f) noexcept {
  using F = fw::TextureFormat;
  return f == F::Rg8Unorm || f == F::Rg16Unorm || f == F::Bc5RgUnorm || f == F::EacRg11Unorm || is_plain_unorm_astc(f);
}

bool is_rg_format(fw::TextureFormat f) noexcept {
  using F = fw::TextureFormat;
  switch (f) {
    case F::Rg8Unorm: case F::Rg8Snorm: case F::Rg8Uint: case F::Rg8Sint:
    case F::Rg16Uint: case F::Rg16Sint: case F::Rg16Unorm: case F::Rg16Snorm: case F::Rg16Float:
    case F::Rg32Uint: case F::Rg32Sint: case F::Rg32Float:
    case F::Bc5RgUnorm: case F::Bc5RgSnorm: case F::EacRg11Unorm: case F::EacRg11Snorm:
      return true;
    default:
      return false;
  }
}

// Builds the flags word from the material and the formats. It has no bit for the mere presence of
// a normal map; standard_material_key records that in the pipeline key.
std::uint32_t standard_material_flags_of(const StandardMaterial& m, const PreparedTextureFormats& formats) noexcept {
  namespace f = standard_material_flags;
  std::uint32_t flags = 0;
  if (m.base_color_texture) flags |= f::BASE_COLOR_TEXTURE;
  if (m.emissive_texture) flags |= f::EMISSIVE_TEXTURE;
  if (m.metallic_roughness_texture) flags |= f::METALLIC_ROUGHNESS_TEXTURE;
  if (m.occlusion_texture) flags |= f::OCCLUSION_TEXTURE;
  if (m.double_sided) flags |= f::DOUBLE_SIDED;
  if (m.unlit) flags |= f::UNLIT;
  if (m.fog_enabled) flags |= f::FOG_ENABLED;
  if (m.depth_map) flags |= f::DEPTH_MAP;
  // Set only together with a depth map, whatever the material's own setting says.
  if (m.depth_map && m.parallax_preserve_secondary_uv) flags |= f::PARALLAX_PRESERVE_SECONDARY_UV;
  if (m.normal_map_texture) {
    // An unknown format leaves the bit clear, while the flip below depends on the material alone.
    if (formats.normal_map && is_two_component_normal_map_format(*formats.normal_map)) {
      flags |= f::TWO_COMPONENT_NORMAL_MAP;
    }
    if (m.flip_normal_map_y) flags |= f::FLIP_NORMAL_MAP_Y;
  }
  if (m.metallic_roughness_texture && formats.metallic_roughness && is_rg_format(*formats.metallic_roughness)) {
    flags |= f::METALLIC_ROUGHNESS_RG;
  }
  // An infinite or NaN distance leaves attenuation off, although the raw value is still stored in
  // the record.
  if (std::isfinite(m.attenuation_distance)) flags |= f::ATTENUATION_ENABLED;
  // The mode is a number from 0 to 6 and not a single bit, so it is shifted into a field of its
  // own; Opaque adds nothing.
  flags |= alpha_mode_field(m.alpha_mode.kind) << f::ALPHA_MODE_SHIFT;
  return flags;
}

GpuStandardMaterial gpu_standard_material(const StandardMaterial& m, const PreparedTextureFormats& formats) {
  GpuStandardMaterial r;
  r.base_color = m.base_color.to_linear().to_vec4();
  // The fourth component carries the exposure weight in place of the emissive colour's alpha.
  r.emissive = {m.emissive.red, m.emissive.green, m.emissive.blue, m.emissive_exposure_weight};
  r.attenuation_color = m.attenuation_color.to_linear().to_vec4();
  const fw::Mat2& t = m.uv_transform.matrix2;
  // Widens the 2D affine transform to a 3x3 matrix by columns, with the translation last. With an
  // identity matrix and a translation of (0.5, 0), the point (0.25, 0.25, 1) maps to (0.75, 0.25,
  // 1).
  r.uv_transform = fw::Mat3::from_cols({t.x_axis.x, t.x_axis.y, 0.0f}, {t.y_axis.x, t.y_axis.y, 0.0f},
                                       {m.uv_transform.translation.x, m.uv_transform.translation.y, 1.0f});
  const fw::LinearRgba tint = m.specular_tint.to_linear();
  // The tint is folded into the reflectance in linear space and its alpha is dropped: a tint of
  // (1, 0.5, 0) with a reflectance of 0.5 stores (0.5, 0.25, 0).
  r.reflectance = {tint.red * m.reflectance, tint.green * m.reflectance, tint.blue * m.reflectance};
  r.perceptual_roughness = m.perceptual_roughness;
  r.metallic = m.metallic;
  r.diffuse_transmission = m.diffuse_transmission;
  // Written as the ordered comparison reads: a NaN stores 0.
  r.specular_transmission = m.specular_transmission > 0.0f ? m.specular_transmission : 0.0f;
  r.thickness = m.thickness;
  r.ior = m.ior;
  r.attenuation_distance = m.attenuation_distance;
  r.clearcoat = m.clearcoat;
  r.clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
  r.anisotropy_strength = m.anisotropy_strength;
  // Stores the direction as cosine and sine rather than the angle in radians; no rotation gives
  // (1, 0).
  r.anisotropy_rotation = {std::cos(m.anisotropy_rotation), std::sin(m.anisotropy_rotation)};
  r.flags = standard_material_flags_of(m, formats);
  // The material's cutoff counts only in Mask mode; all other modes store 0.5.
  r.alpha_cutoff = m.alpha_mode.kind == AlphaMode::Kind::Mask ? m.alpha_mode.cutoff : 0.5f;
  r.parallax_depth_scale = m.parallax_depth_scale;
  r.max_parallax_layer_count = m.max_parallax_layer_count;
  r.lightmap_exposure = m.lightmap_exposure;
  // Zero steps goes with any method other than relief, matching the RELIEF_MAPPING bit in the key.
  r.max_relief_mapping_search_steps = m.parallax_mapping_method.kind == ParallaxMappingMethod::Kind::Relief
                                          ? m.parallax_mapping_method.max_steps
                                          : 0u;
  r.deferred_lighting_pass_id = m.deferred_lighting_pass_id;
  return r;
}

void write_gpu_standard_material(const GpuStandardMaterial& r, gpu_core::layout::RecordWriter out) {
  const Slots& s = slots();
  // The writer is cut to one record and starts from zeroed bytes, so padding between fields does
  // not keep what the target held before. A field added to the record needs a put below as well as
  // a slot.
  gpu_core::layout::RecordWriter w = gpu_core::layout::RecordWriter::zeroed(out.sub(0, STANDARD_MATERIAL_RECORD_SIZE).bytes());
  w.put(s.base_color, r.base_color);
  w.put(s.emissive, r.emissive);
  w.put(s.attenuation_color, r.attenuation_color);
  w.put(s.uv_transform, r.uv_transform);
  w.put(s.reflectance, r.reflectance);
  w.put(s.perceptual_roughness, r.perceptual_roughness);
  w.put(s.metallic, r.metallic);
  w.put(s.diffuse_transmission, r.diffuse_transmission);
  w.put(s.specular_transmission, r.specular_transmission);
  w.put(s.thickness, r.thickness);
  w.put(s.ior, r.ior);
  w.put(s.attenuation_distance, r.attenuation_distance);
  w.put(s.clearcoat, r.clearcoat);
  w.put(s.clearcoat_perceptual_roughness, r.clearcoat_perceptual_roughness);
  w.put(s.anisotropy_strength, r.anisotropy_strength);
  w.put(s.anisotropy_rotation, r.anisotropy_rotation);
  w.put(s.flags, r.flags);
  w.put(s.alpha_cutoff, r.alpha_cutoff);
  w.put(s.parallax_depth_scale, r.parallax_depth_scale);
  w.put(s.max_parallax_layer_count, r.max_parallax_layer_count);
  w.put(s.lightmap_exposure, r.lightmap_exposure);
  w.put(s.max_relief_mapping_search_steps, r.max_relief_mapping_search_steps);
  w.put(s.deferred_lighting_pass_id, r.deferred_lighting_pass_id);
}

std::size_t append_gpu_standard_material(const GpuStandardMaterial& record, std::vector<std::byte>& shared) {
  // Taken before the resize, as the old size is where the new record starts: an empty buffer gives
  // 0, and a second append gives STANDARD_MATERIAL_RECORD_SIZE.
  const std::size_t offset = shared.size();
  shared.resize(offset + STANDARD_MATERIAL_RECORD_SIZE, std::byte{0});
  // The span is made after the resize, which may move the storage. From the offset to the end is
  // exactly one record.
  write_gpu_standard_material(record, gpu_core::layout::RecordWriter(std::span<std::byte>(shared).subspan(offset)));
  return offset;
}

}  // namespace kelvo::lit_renderer
