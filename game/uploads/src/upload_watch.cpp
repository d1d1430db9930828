/*
 * Tells the main world which entities have all their streamed meshes in GPU memory. Extraction
 * copies the waiting entities into the pending list, and the render step later tests that list and
 * sends the ready ones through the channel. No record of earlier sends is kept, so the list alone
 * decides what is sent.
 */
#include "kelvo/game/uploads/upload_watch.hpp"

#include <algorithm>

namespace kelvo::game::uploads {

void collect_awaiting(fw::Extract<fw::Query<std::tuple<fw::Entity, const AwaitingUpload&>>> awaiting,
                      fw::ResMut<UploadAcknowledger> acknowledger) {
  // Rebuilt every frame; nothing is marked changed (nobody watches it).
  std::vector<PendingUpload>& pending = acknowledger.bypass_change_detection().pending;
  // Clearing first is what drops entities whose AwaitingUpload was removed since the last frame.
  pending.clear();
  for (auto [entity, waiting] : awaiting.get()) pending.push_back(PendingUpload{entity, waiting.meshes});
}

std::size_t acknowledge_pending(UploadAcknowledger& acknowledger,
                                const std::function<bool(fw::AssetId<fw::Mesh>)>& uploaded) {
  std::size_t sent = 0;
  for (const PendingUpload& p : acknowledger.pending) {
    // An entity with no mesh ids passes at once, since all_of is true on an empty range.
    if (!std::all_of(p.meshes.begin(), p.meshes.end(), uploaded)) continue;
    // Entities left over by the break are not lost: the next extraction lists them again while
    // they still wait.
    if (!acknowledger.send(p.entity)) break;
    ++sent;
  }
  return sent;
}

bool mesh_uploaded(const render::RenderAssets<render::RenderMesh>& prepared, const render::MeshAllocator& allocator,
                   fw::AssetId<fw::Mesh> id) {
  // A mesh without indices never passes, so an entity that lists one stays pending.
  return prepared.get(id) != nullptr && allocator.mesh_vertex_slice(id) && allocator.mesh_index_slice(id);
}

void acknowledge_uploads(fw::ResMut<UploadAcknowledger> acknowledger,
                         fw::Option<fw::Res<render::RenderAssets<render::RenderMesh>>> prepared,
                         fw::Option<fw::Res<render::MeshAllocator>> allocator) {
  // Returning here also holds back entities with no mesh ids, which acknowledge_pending would
  // send.
  if (!prepared || !allocator) return;
  const auto& meshes = **prepared;
  const auto& slabs = **allocator;
  // The pending list is only read; sending marks nothing changed.
  acknowledge_pending(acknowledger.bypass_change_detection(),
                      [&](fw::AssetId<fw::Mesh> id) { return mesh_uploaded(meshes, slabs, id); });
}

}  // namespace kelvo::game::uploads
