#pragma once
// The standard material as a material type: its shaders, layout, bindless
// rule, preparation and the erased specialisation entries the material
// pipeline calls.
//
// Preparation gathers the material's textures and record with the render
// world's prepared images and the fallback image, and places them in the
// standard material's allocator (per material, or a bindless slab where the
// device allows it; the layout follows the same rule, so both sides agree). A
// texture still loading asks for a retry; a texture that does not sample as
// filterable float is a bind-group error.

#include "fw/asset/asset_id.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/material/material_preparation.hpp"
#include "kelvo/lit_renderer/material/standard_material_layout.hpp"
#include "kelvo/lit_renderer/material/standard_material_pipeline.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {

// Specialises the descriptor with the standard material's key: the pipeline
// must be the material pipeline, the material key the standard material's
// and the mesh key a mesh pipeline key (else the program stops).
MaterialSpecializeResult specialize_standard_material_erased(const ErasedPipeline& pipeline,
                                                             render::RenderPipelineDescriptor& descriptor,
                                                             const fw::MeshVertexBufferLayoutRef& layout,
                                                             const MaterialMeshPipelineKey& key);

// The same for an extension E of the standard material: the standard
// specialisation first, then E::specialize(descriptor) (its error passed on).
// The key is the extended material's.
template <class E>
MaterialSpecializeResult specialize_extended_standard_material_erased(const ErasedPipeline& pipeline,
                                                                      render::RenderPipelineDescriptor& descriptor,
                                                                      const fw::MeshVertexBufferLayoutRef& layout,
                                                                      const MaterialMeshPipelineKey& key);

// The standard material's part of its property record (all but the layout,
// the draw functions, the shaders and the specialise entries).
MaterialRenderProperties standard_material_properties(const StandardMaterial& material,
                                                     OpaqueRendererMethod renderer_default, bool bindless);

template <>
struct MaterialTypeTraits<StandardMaterial> {
  static constexpr std::string_view LABEL = "StandardMaterial";
  static ShaderRef shader(MaterialShaderLabel label);
  static std::vector<render::BindGroupLayoutEntry> layout_entries(const render::RenderDevice& device);
  static std::optional<render::MaterialBindlessDescriptor> bindless_descriptor(const render::RenderDevice& device);
  static MaterialPrepareResult<StandardMaterial> prepare(StandardMaterial material, fw::AssetId<StandardMaterial> id,
                                                         fw::World& render);
};

namespace detail {
void check_standard_specialization_inputs(const ErasedPipeline& pipeline, const MaterialMeshPipelineKey& key,
                                          fw::TypeId expected_key);
}  // namespace detail

template <class E>
MaterialSpecializeResult specialize_extended_standard_material_erased(const ErasedPipeline& pipeline,
                                                                      render::RenderPipelineDescriptor& descriptor,
                                                                      const fw::MeshVertexBufferLayoutRef& layout,
                                                                      const MaterialMeshPipelineKey& key) {
  (void)layout;
  detail::check_standard_specialization_inputs(pipeline, key, fw::TypeId::of<ExtendedMaterial<StandardMaterial, E>>());
  specialize_standard_material(descriptor, {key.mesh_key.downcast(), key.material_key.bits});
  return E::specialize(descriptor);
}

}  // namespace kelvo::lit_renderer
