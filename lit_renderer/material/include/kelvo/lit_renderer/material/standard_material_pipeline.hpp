#pragma once
// How a standard material specializes a mesh pipeline: shader definitions
// from its key, cull mode (swapped on views that invert culling), the "pbr_"
// label prefix and the key's depth bias; and the three shader assets it draws
// with. Materials that extend the standard material call these first and add
// their own work after.
//
// The type-erased entries through which the material pipeline reaches the
// specialization come with the material pipeline itself.

#include <span>
#include <string_view>

#include "fw/asset/asset_path.hpp"
#include "kelvo/lit_renderer/mesh/mesh_pipeline_key.hpp"
#include "kelvo/lit_renderer/material/standard_material_key.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::lit_renderer {

struct StandardMaterialPipelineKey {
  MeshPipelineKey mesh;
  StandardMaterialKey material = 0;
};

// One row of the definition table: a key mask and the definition it adds
// when the material key shares a bit with it.
struct StandardMaterialDefinitionRow {
  std::uint64_t mask;
  std::string_view definition;
};
// The 22 rows in the order they are appended (the anisotropy-UV row after
// the three clearcoat-UV rows, not in mask order).
std::span<const StandardMaterialDefinitionRow> standard_material_definition_rows();

// Changes the mesh pipeline's `descriptor` in place: fragment definitions,
// cull mode, "pbr_" label prefix (an empty label stays empty) and the depth
// bias's constant term. There is no failure path.
void specialize_standard_material(render::RenderPipelineDescriptor& descriptor, const StandardMaterialPipelineKey& key);

// "embedded://volmar_pbr/render/pbr.wesl" and the prepass module.
fw::AssetPath standard_material_fragment_shader();
fw::AssetPath standard_material_prepass_fragment_shader();
fw::AssetPath standard_material_deferred_fragment_shader();

}  // namespace kelvo::lit_renderer
