/*
 * Carries changes of mesh assets over to the entities that use them, by flagging their Mesh3d as
 * changed.
 */
#include "fw/scene/mesh_changes.hpp"

namespace fw {

void mark_meshes_changed_by_asset(SystemTicks ticks, Res<AssetChanges<Mesh>> changes, Query<Mut<Mesh3d>> meshes) {
  if (!changes->any_changed_since(ticks)) return;
  for (Mut<Mesh3d> mesh : meshes) {
    if (changes->changed_since(mesh->handle.id(), ticks)) mesh.set_changed();
  }
}

void add_mesh_change_marking(App& app) {
  // An existing AssetChanges<Mesh> resource means nothing is added, so repeated calls do not
  // schedule the system twice.
  if (app.world().contains_resource<AssetChanges<Mesh>>()) return;
  init_asset_changes<Mesh>(app);
  app.configure_sets(PostUpdate{}, SetConfigs(MarkMeshesChangedSystems{}).after(AssetChangeSystems{}));
  app.add_systems(PostUpdate{}, SystemConfigs(system("fw::mark_meshes_changed_by_asset", &mark_meshes_changed_by_asset))
                                    .in_set(label<MarkMeshesChangedSystems>()));
}

}  // namespace fw
