#pragma once
// The render world's side of upload acknowledgements: every frame the
// extraction copies the main world's entities that wait for their streamed
// meshes (with their mesh ids) into the acknowledger's pending list, and the
// acknowledgement step sends each entity whose meshes have all reached GPU
// memory back through the channel.
//
// "Reached GPU memory" means a prepared render mesh with both a vertex and
// an index slice in the mesh allocator (`mesh_uploaded`). The step itself
// takes the test as a predicate.
//
// AcknowledgeMeshUploads schedules both systems in the render world:
// collect_awaiting in the extract schedule, acknowledge_uploads in Render
// after PrepareAssets (the meshes of this frame's extraction are placed and
// prepared by then).

#include <cstddef>
#include <functional>
#include <tuple>

#include "fw/asset/asset_id.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/mesh/mesh_allocator.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::game::uploads {

// Extract schedule: the pending list becomes, in query order, every
// main-world entity carrying AwaitingUpload with a copy of its mesh ids.
void collect_awaiting(fw::Extract<fw::Query<std::tuple<fw::Entity, const AwaitingUpload&>>> awaiting,
                      fw::ResMut<UploadAcknowledger> acknowledger);

// One acknowledgement step over the pending list, in order: an entity is
// sent when `uploaded` holds for every one of its mesh ids (checked in
// order; the first that fails settles it). A send that fails (the channel is
// full, or the main world is gone) ends the step for this frame. An entity
// stays pending, and is sent again each frame, until the main world removes
// its AwaitingUpload. Returns how many entities were sent.
std::size_t acknowledge_pending(UploadAcknowledger& acknowledger,
                                const std::function<bool(fw::AssetId<fw::Mesh>)>& uploaded);

// A prepared render mesh, and vertex and index data in GPU slabs.
bool mesh_uploaded(const render::RenderAssets<render::RenderMesh>& prepared, const render::MeshAllocator& allocator,
                   fw::AssetId<fw::Mesh> id);

// Render schedule, after PrepareAssets: acknowledge_pending with
// mesh_uploaded. Without a renderer's meshes (no RenderAssets<RenderMesh>
// or MeshAllocator) nothing counts as uploaded and nothing is sent.
void acknowledge_uploads(fw::ResMut<UploadAcknowledger> acknowledger,
                         fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> prepared,
                         fw::Option<fw::Res<render::MeshAllocator>> allocator);

}  // namespace kelvo::game::uploads
