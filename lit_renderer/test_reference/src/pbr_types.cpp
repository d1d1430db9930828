/*
 * Builds baseline values for shading checks: a white material at full alpha, and a fragment input
 * that wraps it with no shadowing or occlusion. The input builder calls the material builder, so a
 * changed material default reaches both.
 */
#include "kelvo/lit_renderer/reference/pbr_types.hpp"

namespace kelvo::lit_renderer::reference {

StandardMaterialValues standard_material_new() {
  StandardMaterialValues m;
  m.base_color = {1, 1, 1, 1};
  m.emissive = {0, 0, 0, 1};
  m.perceptual_roughness = 0.5f;
  m.metallic = 0.0f;
  m.reflectance = {0.5f, 0.5f, 0.5f};
  m.ior = 1.5f;
  m.attenuation_distance = 1.0f;
  m.attenuation_color = {1, 1, 1, 1};
  m.flags = 0;
  m.alpha_cutoff = 0.5f;
  m.parallax_depth_scale = 0.1f;
  m.max_parallax_layer_count = 16.0f;
  m.max_relief_mapping_search_steps = 5;
  m.deferred_lighting_pass_id = 1;
  m.uv_transform = Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  return m;
}

PbrInputValues pbr_input_new() {
  PbrInputValues p;
  p.material = standard_material_new();
  p.diffuse_occlusion = {1, 1, 1};
  p.specular_occlusion = 1.0f;
  p.frag_coord = {0, 0, 0, 1};
  p.world_position = {0, 0, 0, 1};
  p.world_normal = {0, 0, 1};
  p.is_orthographic = false;
  p.N = {0, 0, 1};
  // V is perpendicular to N, so N dot V is 0 until a caller sets them.
  p.V = {1, 0, 0};
  p.flags = 0;
  p.directional_shadow_factor = 1.0f;
  return p;
}

}  // namespace kelvo::lit_renderer::reference
