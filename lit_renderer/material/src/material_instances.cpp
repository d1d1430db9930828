/*
 * Passes each entity that lost its Mesh3d to remove_if_stale, then advances the change tick, even
 * when nothing was removed.
 */
#include "kelvo/lit_renderer/material/material_instances.hpp"

namespace kelvo::lit_renderer {

void sweep_removed_material_instances(fw::ResMut<RenderMaterialInstances> instances,
                                      fw::Extract<fw::RemovedComponents<fw::Mesh3d>> removed) {
  RenderMaterialInstances& r = instances.write();
  for (fw::Entity e : removed->read()) r.remove_if_stale(e);
  ++r.current_change_tick;
}

}  // namespace kelvo::lit_renderer
