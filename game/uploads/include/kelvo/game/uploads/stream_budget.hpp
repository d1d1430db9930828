#pragma once
// The per-frame upload budget of streamed meshes. Streamed meshes wait in
// the main world's mesh collection with usage "main world only", so the
// renderer ignores them; admitting one hands it to the renderer. About
// 1 MiB of streamed mesh data is admitted per frame (the first mesh of a
// frame whatever its size), which spreads the GPU upload of a newly
// streamed district over frames instead of stalling one.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"

namespace kelvo::game::uploads {

// Admission continues while the frame's total stays at or below this.
inline constexpr std::uint64_t MAX_STREAM_BYTES_PER_FRAME = 0x100000;

// Main-world resource.
struct StreamMeshBudget {
  // Present when ray-tracing copies are wanted: source mesh -> its copy.
  std::optional<std::map<fw::AssetId<fw::Mesh>, fw::Handle<fw::Mesh>>> ray_copies;
  // Bytes admitted this frame.
  std::uint64_t admitted_bytes = 0;
};

// Bytes the GPU receives for a mesh (the sizes the mesh keeps): the vertex
// formats' sizes summed, times the vertex count, plus the index data.
inline std::uint64_t upload_size(const fw::Mesh& mesh) { return mesh.byte_sizes().total(); }

// Admits the meshes of `handles` from `cursor` on, in order, while the
// budget allows. `upload_bytes[i]` is the upload size of `handles[i]`,
// recorded when the list was made (see `upload_size`), so the walk sizes
// each mesh from one dense array instead of from its record; meshes of a
// list are not edited while they wait (a list with sizes of another
// length stops the program). Stops (false) at a mesh that is not in the
// collection yet (loading, removed or stale: the cursor stays on it) or
// that does not fit this frame; true when the cursor reached the end. A
// mesh already handed to the renderer is passed over. City meshes pass
// their parts, `part_upload_bytes` and `admitted_parts` as the cursor.
bool admit_streamed_mesh(StreamMeshBudget& budget, fw::Assets<fw::Mesh>& meshes,
                         std::span<const fw::Handle<fw::Mesh>> handles, std::span<const std::uint64_t> upload_bytes,
                         std::size_t& cursor);

// First schedule of every frame: the frame's total back to 0.
void reset_stream_budget(fw::ResMut<StreamMeshBudget> budget);

}  // namespace kelvo::game::uploads
