/*
 * Turns each material description the loader hands over into a StandardMaterial and stores it as a
 * labelled sub-asset. The default material goes through add_material as well, and assign_material
 * builds its label with the same suffix, so the handle on a primitive names the asset that
 * add_material stores. The conversion is a plain function of its argument; results leave through
 * the load context and the primitive. None of it runs for a load until
 * register_gltf_standard_material_handler has put a handler in the loader's list.
 */
#include "kelvo/lit_renderer/gltf/gltf_standard_material.hpp"

#include <memory>
#include <optional>

#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::lit_renderer {

namespace {

// Set 1 alone selects Uv1; set 0 and any higher number give Uv0, so a texture that names set 2
// samples the first set.
UvChannel channel_of(std::size_t tex_coord) { return tex_coord == 1 ? UvChannel::Uv1 : UvChannel::Uv0; }

// An absent texture leaves the target and its channel as StandardMaterial initialised them.
void copy_texture(const std::optional<fw::GltfTextureRef>& from, std::optional<ImageHandle>& to, UvChannel& channel) {
  if (!from) return;
  to = from->image;
  channel = channel_of(from->tex_coord);
}

}  // namespace

StandardMaterial standard_material_from_gltf(const fw::GltfMaterial& m) {
  StandardMaterial s;
  s.base_color = fw::Color(m.base_color);
  copy_texture(m.base_color_texture, s.base_color_texture, s.base_color_channel);
  s.emissive = m.emissive;
  copy_texture(m.emissive_texture, s.emissive_texture, s.emissive_channel);
  s.perceptual_roughness = m.perceptual_roughness;
  s.metallic = m.metallic;
  copy_texture(m.metallic_roughness_texture, s.metallic_roughness_texture, s.metallic_roughness_channel);
  copy_texture(m.normal_texture, s.normal_map_texture, s.normal_map_channel);
  copy_texture(m.occlusion_texture, s.occlusion_texture, s.occlusion_channel);
  switch (m.alpha_mode) {
    case fw::GltfAlphaMode::Opaque: s.alpha_mode = AlphaMode::opaque(); break;
    // The cutoff is read for Mask alone; in the other two modes its value has no effect.
    case fw::GltfAlphaMode::Mask: s.alpha_mode = AlphaMode::mask(m.alpha_cutoff); break;
    case fw::GltfAlphaMode::Blend: s.alpha_mode = AlphaMode::of(AlphaMode::Kind::Blend); break;
  }
  s.double_sided = m.double_sided;
  // glTF draws both faces of a double-sided material.
  if (m.double_sided) s.cull_mode = std::nullopt;
  s.unlit = m.unlit;
  // Whatever the file holds, these are fixed.
  s.emissive_exposure_weight = 0.0f;
  s.diffuse_transmission = 0.0f;
  s.flip_normal_map_y = false;
  s.depth_map = std::nullopt;
  s.depth_bias = 0.0f;
  s.sort_bias = 0.0f;
  s.parallax_depth_scale = 0.1f;
  s.parallax_mapping_method = ParallaxMappingMethod::occlusion();
  s.max_parallax_layer_count = 16.0f;
  s.lightmap_exposure = 1.0f;
  s.fog_enabled = true;
  s.parallax_preserve_secondary_uv = false;
  s.opaque_render_method = OpaqueRendererMethod::Auto;
  s.deferred_lighting_pass_id = 1;
  return s;
}

void GltfStandardMaterialHandler::add_material(fw::LoadContext& ctx, const std::string& label,
                                               const fw::GltfMaterial& material) {
  (void)ctx.add_labeled_asset(label + GLTF_STANDARD_MATERIAL_SUFFIX, standard_material_from_gltf(material));
}

void GltfStandardMaterialHandler::add_default_material(fw::LoadContext& ctx) {
  // A value-initialised description takes the same conversion path, so the fixed settings apply to
  // the default material too.
  add_material(ctx, fw::GLTF_DEFAULT_MATERIAL_LABEL, fw::GltfMaterial{});
}

void GltfStandardMaterialHandler::assign_material(fw::LoadContext& ctx, fw::GltfPrimitiveEntity& primitive,
                                                  const std::string& material_label) {
  primitive.insert(
      MeshMaterial3d<StandardMaterial>{ctx.get_label_handle<StandardMaterial>(material_label + GLTF_STANDARD_MATERIAL_SUFFIX)});
}

void register_gltf_standard_material_handler(fw::App& app) {
  app.world().resource<fw::GltfExtensionHandlers>().add(std::make_shared<GltfStandardMaterialHandler>());
}

}  // namespace kelvo::lit_renderer
