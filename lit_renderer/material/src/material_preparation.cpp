/*
 * Completes the part of a material's render properties that does not depend on its type: it takes
 * the record a material type has filled in, adds pipeline specialisers, shaders and draw
 * functions, and returns it as shared, read-only data. The draw functions are looked up in the
 * world on each call, so their sources must be in place before a material is prepared.
 */
#include "kelvo/lit_renderer/material/material_preparation.hpp"

namespace kelvo::lit_renderer {

std::array<std::pair<MaterialDrawFunctionLabel, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT>
material_draw_functions(const fw::World& render) {
  std::array<std::pair<MaterialDrawFunctionLabel, render::DrawFunctionIndex>, MATERIAL_DRAW_FUNCTION_COUNT> out{};
  const auto* sources = render.get_resource<MaterialDrawFunctionSources>();
  const auto rows = material_draw_function_rows();
  for (std::size_t i = 0; i < MATERIAL_DRAW_FUNCTION_COUNT; ++i) {
    std::optional<render::DrawFunctionIndex> id;
    // A missing source table, an empty row and a failed lookup all leave id empty and reach the
    // same fatal error.
    if (sources && sources->rows[i]) id = sources->rows[i]->lookup(render);
    if (!id)
      fw::fatal("Draw function " + std::string(rows[i].sequence) + " not found for " + std::string(rows[i].phase_item));
    out[i] = {rows[i].label, *id};
  }
  return out;
}

std::shared_ptr<const MaterialRenderProperties> material_render_properties(const fw::World& render,
                                                                          MaterialRenderProperties record,
                                                                          const MaterialShaderEntries& shaders) {
  auto p = std::make_shared<MaterialRenderProperties>(std::move(record));
  // These materials add no bits of their own to the mesh pipeline key.
  p->mesh_pipeline_key_bits = ErasedMeshPipelineKey::of(MeshPipelineKey{0});
  p->draw_functions = material_draw_functions(render);
  p->shaders = shaders;
  p->main_pass_specialize = &specialize_main_pass_material_pipeline;
  // Without this resource, prepass_specialize keeps whatever the incoming record held.
  if (const auto* prepass = render.get_resource<MaterialPrepassEntry>()) p->prepass_specialize = prepass->entry;
  return p;
}

}  // namespace kelvo::lit_renderer
