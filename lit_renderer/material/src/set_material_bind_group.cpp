/*
 * Finds the bind group for an entity's material by following the entity to its material instance,
 * then the asset's type to an allocator and its id to the prepared binding. A missing instance,
 * allocator or prepared material yields null.
 */
#include "kelvo/lit_renderer/material/set_material_bind_group.hpp"

namespace kelvo::lit_renderer {

const render::BindGroup* material_bind_group(const render::ErasedRenderAssets<PreparedMaterial>& materials,
                                             const RenderMaterialInstances& instances,
                                             const render::MaterialBindGroupAllocators& allocators, fw::Entity main) {
  const RenderMaterialInstance* instance = instances.get(main);
  if (!instance) return nullptr;
  auto allocator = allocators.by_type.find(instance->asset_id.type_id());
  if (allocator == allocators.by_type.end()) return nullptr;
  const PreparedMaterial* prepared = materials.get(instance->asset_id);
  if (!prepared) return nullptr;
  return allocator->second.bind_group(prepared->binding);
}

}  // namespace kelvo::lit_renderer
