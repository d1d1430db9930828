#pragma once
// What the prepass specialisation and queueing both look up for one main
// entity, and the resource check they share.

#include <optional>
#include <string>

#include "fw/core/fatal.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"
#include "kelvo/lit_renderer/material/material_pipeline.hpp"
#include "kelvo/lit_renderer/mesh/mesh_instance.hpp"
#include "kelvo/render/core/erased_render_asset.hpp"

namespace kelvo::lit_renderer::detail {

// A parameter resource, or the parameter-validation stop naming `field`.
template <class T>
const T& required(const fw::World& render, const char* field) {
  const T* r = render.get_resource<T>();
  if (!r) fw::fatal(std::string(field) + ": Resource does not exist");
  return *r;
}

struct MaterialMesh {
  const RenderMaterialInstance* material = nullptr;
  MeshQueueData queue;
  const PreparedMaterial* prepared = nullptr;
};

// The entity's material instance, mesh instance and prepared material; none
// while any of the three is missing (the caller parks the entity).
inline std::optional<MaterialMesh> find_material_mesh(const RenderMaterialInstances& materials,
                                                      const RenderMeshInstances& instances,
                                                      const render::ErasedRenderAssets<PreparedMaterial>& prepared,
                                                      fw::Entity main) {
  const RenderMaterialInstance* material = materials.get(main);
  const std::optional<MeshQueueData> queue = instances.queue_data(main);
  const PreparedMaterial* prepared_material = material ? prepared.get(material->asset_id) : nullptr;
  if (!material || !queue || !prepared_material) return std::nullopt;
  return MaterialMesh{material, *queue, prepared_material};
}

}  // namespace kelvo::lit_renderer::detail
