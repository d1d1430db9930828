#pragma once
// The lit renderer's physically based material: a main-world asset that
// scenery, vehicles, characters and decals draw with, directly through
// `MeshMaterial3d<StandardMaterial>` or as the base of an `ExtendedMaterial`.
//
//   StandardMaterial glass{.base_color = fw::Color::linear_rgba(0.1f, 0.1f, 0.1f, 0.3f),
//                          .perceptual_roughness = 0.05f, .alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend)};
//   Handle<StandardMaterial> h = materials.add(glass);
//
// Nothing is validated, clamped or normalised here: the key, shader
// definitions and GPU record interpret the values. The material holds its
// six textures only as handles.
//
// Reflection: 43 fields in declaration order (index = reflected index);
// `cull_mode` is not reflected, so a material rebuilt from a reflected value
// always culls back faces. Built from a reflected value it starts from the
// defaults and takes each field that is present and converts; a missing or
// unconvertible field keeps its default and is never an error.
//
// Threads: a plain value; the reflection functions are pure.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "fw/asset/asset_id.hpp"
#include "fw/reflect/type_registry.hpp"
#include "kelvo/lit_renderer/material_types.hpp"

namespace kelvo::lit_renderer {

struct StandardMaterial {
  fw::Color base_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  UvChannel base_color_channel = UvChannel::Uv0;
  std::optional<ImageHandle> base_color_texture;
  fw::LinearRgba emissive{0.0f, 0.0f, 0.0f, 1.0f};  // alpha unused
  // Emission is multiplied by mix(1, exposure, weight): 0 ignores the view's
  // exposure, 1 follows it fully.
  float emissive_exposure_weight = 0.0f;
  UvChannel emissive_channel = UvChannel::Uv0;
  std::optional<ImageHandle> emissive_texture;
  float perceptual_roughness = 0.5f;  // 0 smooth .. 1 rough
  float metallic = 0.0f;              // 0 dielectric .. 1 metal
  UvChannel metallic_roughness_channel = UvChannel::Uv0;
  std::optional<ImageHandle> metallic_roughness_texture;
  float reflectance = 0.5f;  // non-metal F0 = 0.16 * reflectance^2
  fw::Color specular_tint = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  float diffuse_transmission = 0.0f;   // 0..1
  float specular_transmission = 0.0f;  // 0..1; > 0 puts the material among the transmissive items
  float thickness = 0.0f;              // mesh-local units, scaled along the normal by the transform
  float ior = 1.5f;
  float attenuation_distance = std::numeric_limits<float>::infinity();  // infinity: no attenuation
  fw::Color attenuation_color = fw::Color::linear_rgba(1.0f, 1.0f, 1.0f, 1.0f);
  UvChannel normal_map_channel = UvChannel::Uv0;
  std::optional<ImageHandle> normal_map_texture;  // set: normal mapping on
  bool flip_normal_map_y = false;
  UvChannel occlusion_channel = UvChannel::Uv0;
  std::optional<ImageHandle> occlusion_texture;
  float clearcoat = 0.0f;
  float clearcoat_perceptual_roughness = 0.5f;
  float anisotropy_strength = 0.0f;
  float anisotropy_rotation = 0.0f;  // radians in the tangent plane
  bool double_sided = false;         // back faces lit with the normal inverted; culling is `cull_mode`
  bool unlit = false;
  bool fog_enabled = true;
  AlphaMode alpha_mode = AlphaMode::opaque();
  float depth_bias = 0.0f;  // enters the pipeline key
  float sort_bias = 0.0f;   // ordering only: the prepared depth bias is depth_bias + sort_bias
  std::optional<ImageHandle> depth_map;  // set: parallax mapping on
  bool parallax_preserve_secondary_uv = false;
  float parallax_depth_scale = 0.1f;
  ParallaxMappingMethod parallax_mapping_method = ParallaxMappingMethod::occlusion();
  float max_parallax_layer_count = 16.0f;
  float lightmap_exposure = 1.0f;
  OpaqueRendererMethod opaque_render_method = OpaqueRendererMethod::Auto;
  std::uint8_t deferred_lighting_pass_id = 1;
  Affine2 uv_transform = Affine2::identity();  // applied to both UV sets before sampling
  // Not reflected. None disables culling.
  std::optional<Face> cull_mode = Face::Back;
};

inline constexpr std::size_t STANDARD_MATERIAL_FIELD_COUNT = 43;

// The material's reflected description: the 43 fields in declaration order.
// Written out by hand because the framework's macro stops at 24 fields.
inline constexpr auto fw_reflect_describe(fw::TypeTag<StandardMaterial>) {
  using M = StandardMaterial;
  using fw::detail::field_desc;
  auto fields = std::make_tuple(
      field_desc("base_color", &M::base_color), field_desc("base_color_channel", &M::base_color_channel),
      field_desc("base_color_texture", &M::base_color_texture), field_desc("emissive", &M::emissive),
      field_desc("emissive_exposure_weight", &M::emissive_exposure_weight),
      field_desc("emissive_channel", &M::emissive_channel), field_desc("emissive_texture", &M::emissive_texture),
      field_desc("perceptual_roughness", &M::perceptual_roughness), field_desc("metallic", &M::metallic),
      field_desc("metallic_roughness_channel", &M::metallic_roughness_channel),
      field_desc("metallic_roughness_texture", &M::metallic_roughness_texture),
      field_desc("reflectance", &M::reflectance), field_desc("specular_tint", &M::specular_tint),
      field_desc("diffuse_transmission", &M::diffuse_transmission),
      field_desc("specular_transmission", &M::specular_transmission), field_desc("thickness", &M::thickness),
      field_desc("ior", &M::ior), field_desc("attenuation_distance", &M::attenuation_distance),
      field_desc("attenuation_color", &M::attenuation_color),
      field_desc("normal_map_channel", &M::normal_map_channel),
      field_desc("normal_map_texture", &M::normal_map_texture),
      field_desc("flip_normal_map_y", &M::flip_normal_map_y), field_desc("occlusion_channel", &M::occlusion_channel),
      field_desc("occlusion_texture", &M::occlusion_texture), field_desc("clearcoat", &M::clearcoat),
      field_desc("clearcoat_perceptual_roughness", &M::clearcoat_perceptual_roughness),
      field_desc("anisotropy_strength", &M::anisotropy_strength),
      field_desc("anisotropy_rotation", &M::anisotropy_rotation), field_desc("double_sided", &M::double_sided),
      field_desc("unlit", &M::unlit), field_desc("fog_enabled", &M::fog_enabled),
      field_desc("alpha_mode", &M::alpha_mode), field_desc("depth_bias", &M::depth_bias),
      field_desc("sort_bias", &M::sort_bias), field_desc("depth_map", &M::depth_map),
      field_desc("parallax_preserve_secondary_uv", &M::parallax_preserve_secondary_uv),
      field_desc("parallax_depth_scale", &M::parallax_depth_scale),
      field_desc("parallax_mapping_method", &M::parallax_mapping_method),
      field_desc("max_parallax_layer_count", &M::max_parallax_layer_count),
      field_desc("lightmap_exposure", &M::lightmap_exposure),
      field_desc("opaque_render_method", &M::opaque_render_method),
      field_desc("deferred_lighting_pass_id", &M::deferred_lighting_pass_id),
      field_desc("uv_transform", &M::uv_transform));
  static_assert(std::tuple_size_v<decltype(fields)> == STANDARD_MATERIAL_FIELD_COUNT);
  return fw::detail::StructDesc<M, decltype(fields)>{fw::TypeKind::Struct, fields};
}
FW_TYPE_PATH(StandardMaterial, "volmar_pbr::pbr_material::StandardMaterial")

// ---------------------------------------------------------------- reflected access

// The name of the field at `index`; none from 43 on.
std::optional<std::string_view> standard_material_field_name(std::size_t index);
// The dynamic copy of one field, by index or exact name (case counts); none
// for an index of 43 or more or an unknown name.
std::optional<fw::DynamicValue> standard_material_field(const StandardMaterial& m, std::size_t index);
std::optional<fw::DynamicValue> standard_material_field(const StandardMaterial& m, std::string_view name);
// Sets one field from a reflected value under the construction rules; false
// (and nothing changed) when the name is unknown or the value does not convert.
bool set_standard_material_field(StandardMaterial& m, std::string_view name, const fw::DynamicValue& value);

// A dynamic struct of all 43 fields in order, typed as StandardMaterial.
fw::DynamicValue standard_material_to_dynamic(const StandardMaterial& m);
// None when `value` is not a struct; otherwise the defaults overlaid with
// every present, convertible field. `cull_mode` is never read.
std::optional<StandardMaterial> standard_material_from_reflect(const fw::DynamicValue& value);

// Registers the material (and its field types) with its default
// constructor, its construction from a reflected value and its pointer
// access. Registering twice is a no-op.
void register_standard_material(fw::TypeRegistry& registry);

// ---------------------------------------------------------------- assets

// Reports each set texture held by a strong handle, in the order
// base_color, emissive, metallic_roughness, normal_map, occlusion, depth_map.
// UUID handles and unset textures report nothing.
void visit_dependencies(const StandardMaterial& m, const std::function<void(const fw::UntypedAssetId&)>& visit);

// ---------------------------------------------------------------- preparation rules

// The list a prepared material is drawn in.
enum class MaterialPhase : std::uint8_t { Opaque, AlphaMask, Transmissive, Transparent };
FW_ENUM_NAMES(MaterialPhase, Opaque, AlphaMask, Transmissive, Transparent);

// Transmissive whenever specular transmission is positive, whatever the
// alpha mode; otherwise by alpha mode.
MaterialPhase material_phase(const StandardMaterial& m);
// `Auto` becomes Forward with diffuse transmission, else `renderer_default`.
OpaqueRendererMethod effective_opaque_method(const StandardMaterial& m, OpaqueRendererMethod renderer_default);
// The prepared material's ordering bias.
inline float prepared_depth_bias(const StandardMaterial& m) { return m.depth_bias + m.sort_bias; }

// The renderer-wide opaque method used where a material says `Auto`.
struct DefaultOpaqueRendererMethod {
  OpaqueRendererMethod value = OpaqueRendererMethod::Forward;
  friend bool operator==(const DefaultOpaqueRendererMethod&, const DefaultOpaqueRendererMethod&) = default;
};
FW_REFLECT_TUPLE_STRUCT(DefaultOpaqueRendererMethod, "volmar_pbr::material::DefaultOpaqueRendererMethod", value);

}  // namespace kelvo::lit_renderer
