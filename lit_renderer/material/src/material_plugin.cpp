#include "kelvo/lit_renderer/material/material_plugin.hpp"

#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::lit_renderer {

namespace detail {

void add_material_shared_resources(fw::World& render) {
  render.init_resource<RenderMaterialInstances>();
  // The render core's camera plugin makes it with its clearing; alone, the
  // transfers still have somewhere to write.
  render.init_resource<render::DirtySpecializations>();
  render.init_resource<MaterialDrawFunctionSources>();
  render.init_resource<MaterialPluginReports>();
  render.init_resource<render::MaterialBindGroupAllocators>();
  if (!render.contains_resource<render::ErasedRenderAssets<PreparedMaterial>>())
    render.insert_resource(render::ErasedRenderAssets<PreparedMaterial>{});
}

}  // namespace detail

}  // namespace kelvo::lit_renderer
