#pragma once
// Marks a Mesh3d changed when the mesh asset it points at changed, so that
// everything that follows Mesh3d changes (mesh extraction, material
// specialisation) sees a replaced mesh as a changed entity.
//
// add_mesh_change_marking registers the mesh asset's change records and the
// marking system in PostUpdate, in MarkMeshesChangedSystems, after the asset
// change records are written. A frame in which no mesh asset changed costs
// one comparison; otherwise every Mesh3d entity is looked up once.

#include "fw/app/app.hpp"
#include "fw/asset/asset_changes.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh3d.hpp"

namespace fw {

struct MarkMeshesChangedSystems {};

void mark_meshes_changed_by_asset(SystemTicks ticks, Res<AssetChanges<Mesh>> changes, Query<Mut<Mesh3d>> meshes);

// Needs the mesh asset (init_asset<Mesh>). A second call is a no-op.
void add_mesh_change_marking(App& app);

}  // namespace fw
