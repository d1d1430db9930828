/*
 * Adapts a render pipeline descriptor to one pair of mesh key and material key: shader
 * definitions, cull mode, label and depth bias. It edits the descriptor in place and expects it to
 * be filled in already, because it also removes a definition and prefixes the existing label.
 */
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kelvo::lit_renderer {

namespace {

// A row applies when any bit of its mask is set, which is how 0x30 covers either kind of
// transmission. A material key of 0x14 gives the normal-map definition, the diffuse one and the
// diffuse-or-specular one.
constexpr std::array<StandardMaterialDefinitionRow, 22> ROWS = {{
    {0x4, "STANDARD_MATERIAL_NORMAL_MAP"},
    {0x8, "RELIEF_MAPPING"},
    {0x10, "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION"},
    {0x20, "STANDARD_MATERIAL_SPECULAR_TRANSMISSION"},
    {0x30, "STANDARD_MATERIAL_DIFFUSE_OR_SPECULAR_TRANSMISSION"},
    {0x40, "STANDARD_MATERIAL_CLEARCOAT"},
    {0x80, "STANDARD_MATERIAL_CLEARCOAT_NORMAL_MAP"},
    {0x100, "STANDARD_MATERIAL_ANISOTROPY"},
    {0x200, "STANDARD_MATERIAL_BASE_COLOR_UV_B"},
    {0x400, "STANDARD_MATERIAL_EMISSIVE_UV_B"},
    {0x800, "STANDARD_MATERIAL_METALLIC_ROUGHNESS_UV_B"},
    {0x1000, "STANDARD_MATERIAL_OCCLUSION_UV_B"},
    {0x2000, "STANDARD_MATERIAL_SPECULAR_TRANSMISSION_UV_B"},
    {0x4000, "STANDARD_MATERIAL_THICKNESS_UV_B"},
    {0x8000, "STANDARD_MATERIAL_DIFFUSE_TRANSMISSION_UV_B"},
    {0x10000, "STANDARD_MATERIAL_NORMAL_MAP_UV_B"},
    {0x40000, "STANDARD_MATERIAL_CLEARCOAT_UV_B"},
    {0x80000, "STANDARD_MATERIAL_CLEARCOAT_ROUGHNESS_UV_B"},
    {0x100000, "STANDARD_MATERIAL_CLEARCOAT_NORMAL_UV_B"},
    {0x20000, "STANDARD_MATERIAL_ANISOTROPY_UV_B"},
    {0x200000, "STANDARD_MATERIAL_SPECULAR_UV_B"},
    {0x400000, "STANDARD_MATERIAL_SPECULAR_TINT_UV_B"},
}};

// Without the view's transmission texture the shader has nothing to sample
// for screen-space specular transmission: those two rows are left out.
bool needs_view_transmission(std::uint64_t mask) { return mask == 0x20 || mask == 0x2000; }

}  // namespace

std::span<const StandardMaterialDefinitionRow> standard_material_definition_rows() { return ROWS; }

void specialize_standard_material(render::RenderPipelineDescriptor& d, const StandardMaterialPipelineKey& key) {
  namespace b = standard_material_key_bits;
  const bool view_transmission = key.mesh.contains(MeshPipelineKey::VIEW_TRANSMISSION_TEXTURE);
  // A pipeline without a fragment stage skips the definitions but still gets its culling and depth
  // bias.
  if (d.fragment) {
    auto& defs = d.fragment->stage.shader_defs;
    for (const auto& row : ROWS) {
      if ((key.material & row.mask) == 0) continue;
      // The combined 0x30 row is not held back: a key with only 0x20 set still defines it when the
      // view has no transmission texture.
      if (!view_transmission && needs_view_transmission(row.mask)) continue;
      defs.push_back({std::string(row.definition), gpu_core::shader::ShaderDefValue::boolean(true)});
    }
    // The transmissive pass reads the view's own normals: the prepass
    // normals would be those of the surface behind it.
    if ((key.material & b::SPECULAR_TRANSMISSION) != 0 && view_transmission) {
      std::erase_if(defs, [](const gpu_core::shader::ShaderDef& def) {
        return def.name == "LOAD_PREPASS_NORMALS" && def.value == gpu_core::shader::ShaderDefValue::boolean(true);
      });
    }
  }
  bool front = (key.material & b::CULL_FRONT) != 0;
  bool back = (key.material & b::CULL_BACK) != 0;
  // Inverted culling exchanges the two faces, so a material that culls back faces now culls front
  // ones.
  if (key.mesh.contains(MeshPipelineKey::INVERT_CULLING)) std::swap(front, back);
  if (front && !back) {
    d.primitive.cull_mode = Face::Front;
  } else if (back && !front) {
    d.primitive.cull_mode = Face::Back;
  } else {
    // Neither bit or both bits set ends here with culling off, as the pipeline state can name only
    // one face.
    d.primitive.cull_mode = std::nullopt;
  }
  // An empty label stays empty instead of becoming a bare prefix.
  if (!d.label.empty()) d.label = "pbr_" + d.label;
  // Only the constant term is replaced; the other bias settings keep their values.
  if (d.depth_stencil) d.depth_stencil->bias.constant = key_depth_bias(key.material);
}

fw::AssetPath standard_material_fragment_shader() { return fw::AssetPath("embedded://volmar_pbr/render/pbr.wesl"); }
fw::AssetPath standard_material_prepass_fragment_shader() {
  return fw::AssetPath("embedded://volmar_pbr/render/pbr_prepass.wesl");
}
fw::AssetPath standard_material_deferred_fragment_shader() {
  return fw::AssetPath("embedded://volmar_pbr/render/pbr.wesl");
}

}  // namespace kelvo::lit_renderer
