#include "kelvo/game/uploads/stream_budget.hpp"

#include <string>
#include <utility>

#include "fw/core/fatal.hpp"
#include "kelvo/game/render_assets/derived_meshes.hpp"

namespace kelvo::game::uploads {

bool admit_streamed_mesh(StreamMeshBudget& budget, fw::Assets<fw::Mesh>& meshes,
                         std::span<const fw::Handle<fw::Mesh>> handles, std::span<const std::uint64_t> upload_bytes,
                         std::size_t& cursor) {
  if (upload_bytes.size() != handles.size())
    fw::fatal("admit_streamed_mesh: " + std::to_string(handles.size()) + " meshes but " +
              std::to_string(upload_bytes.size()) + " upload sizes");
  while (cursor < handles.size()) {
    const fw::AssetId<fw::Mesh> id = handles[cursor].id();
    fw::Mesh* mesh = meshes.get_mut_untracked(id);
    if (!mesh) return false;
    if (mesh->asset_usage.contains(fw::RenderAssetUsages::RENDER_WORLD)) {
      ++cursor;
      continue;
    }
    const std::uint64_t size = upload_bytes[cursor];
    if (budget.admitted_bytes != 0 && budget.admitted_bytes + size > MAX_STREAM_BYTES_PER_FRAME) return false;
    std::optional<fw::Mesh> ray_copy;
    if (budget.ray_copies) ray_copy = render_assets::build_ray_mesh(*mesh);
    // The renderer extracts it at the end of the frame and the main world's
    // copy of the data goes with the upload.
    mesh->asset_usage = fw::RenderAssetUsages::RENDER_WORLD;
    meshes.mark_modified(id);
    ++cursor;
    // Adding may move the collection's storage: `mesh` is not used again.
    if (ray_copy) (*budget.ray_copies)[id] = meshes.add(std::move(*ray_copy));
    budget.admitted_bytes += size;
  }
  return true;
}

void reset_stream_budget(fw::ResMut<StreamMeshBudget> budget) {
  // Marked changed only when there was something to clear.
  if (budget->admitted_bytes != 0) budget.write().admitted_bytes = 0;
}

}  // namespace kelvo::game::uploads
