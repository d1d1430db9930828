#pragma once
// C++ port of the shader-side defaults of render/pbr_types.wesl:
// standard_material_new and pbr_input_new. They are not the material asset's
// defaults: a finite attenuation distance of 1 and five relief steps, for
// shaders that build a fragment without reading a material.

#include <cstdint>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat3;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

struct StandardMaterialValues {
  Vec4 base_color, emissive, attenuation_color;
  Mat3 uv_transform;
  Vec3 reflectance;
  float perceptual_roughness = 0, metallic = 0, diffuse_transmission = 0, specular_transmission = 0, thickness = 0,
        ior = 0, attenuation_distance = 0, clearcoat = 0, clearcoat_perceptual_roughness = 0,
        anisotropy_strength = 0;
  Vec2 anisotropy_rotation;
  std::uint32_t flags = 0;
  float alpha_cutoff = 0, parallax_depth_scale = 0, max_parallax_layer_count = 0, lightmap_exposure = 0;
  std::uint32_t max_relief_mapping_search_steps = 0, deferred_lighting_pass_id = 0;
};

struct PbrInputValues {
  StandardMaterialValues material;
  Vec3 diffuse_occlusion;
  float specular_occlusion = 0;
  Vec4 frag_coord, world_position;
  Vec3 world_normal, N, V, lightmap_light, clearcoat_N;
  float anisotropy_strength = 0;
  Vec3 anisotropy_T, anisotropy_B;
  bool is_orthographic = false;
  std::uint32_t flags = 0;
  float directional_shadow_factor = 0;
};

StandardMaterialValues standard_material_new();
PbrInputValues pbr_input_new();

}  // namespace kelvo::lit_renderer::reference
