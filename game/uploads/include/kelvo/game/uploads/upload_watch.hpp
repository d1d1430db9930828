#pragma once
// The render world's side of upload acknowledgements: every frame the
// extraction copies the main world's entities that wait for their streamed
// meshes (with their mesh ids) into the acknowledger's pending list, and the
// acknowledgement step sends each entity whose meshes have all reached GPU
// memory back through the channel.
//
// The test of "reached GPU memory" (a prepared render mesh with vertex and
// index slices in the mesh allocator) is the caller's: the step takes it as
// a predicate, so it runs unchanged on whatever mesh storage the renderer
// keeps.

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

}  // namespace kelvo::game::uploads
