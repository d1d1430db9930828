#pragma once
// The phase items of 3D views: the binned opaque and alpha-mask items of the
// main pass, of the prepass and of the deferred prepass, and the sorted
// transmissive and transparent items, drawn back to front.
//
// Main-pass material meshes file their binned items under a batch-set key
// (pipeline, draw function, material bind group, the mesh's vertex, index,
// metadata and morph-target slabs; the opaque key also the lightmap slab)
// and a bin key (the mesh asset): meshes sharing a material, pipeline and
// slabs fall in one batch set and, per mesh asset, in one bin. Sorted items
// carry the mesh's world-space sort point and the material's depth bias.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "fw/math/vec3.hpp"
#include "kelvo/render/render_phase/binned_render_phase.hpp"
#include "kelvo/render/render_phase/sorted_render_phase.hpp"

namespace kelvo::render_passes {

struct Opaque3d : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3d : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
struct Opaque3dPrepass : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3dPrepass : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};
struct Opaque3dDeferred : render::BinnedPhaseItem<render::OpaquePhaseBatchSetKey> {};
struct AlphaMask3dDeferred : render::BinnedPhaseItem<render::PhaseBatchSetKey> {};

// Where a sorted item sits for its view distance: its world translation, when
// it has one, and an offset added to the distance (the material's depth
// bias).
struct SortedItemPlacement {
  std::optional<fw::Vec3> translation;
  float distance_offset = 0.0f;
};

// Sorted by view-space depth ascending: with the view looking down -z the
// farthest item comes first, so blending goes back to front. Created with
// batch range 0..1, no extra index and distance 0 (computed before sorting).
struct Transparent3d : render::SortedPhaseItem {
  static constexpr bool MERGES_BATCHES = true;
  float distance = 0.0f;
  SortedItemPlacement sort_position;
  float sort_key() const noexcept { return distance; }
};

// The same for transmissive materials; each item draws on its own.
struct Transmissive3d : render::SortedPhaseItem {
  float distance = 0.0f;
  SortedItemPlacement sort_position;
  float sort_key() const noexcept { return distance; }
};

// The slabs a mesh lies in, as the batch-set keys compare them (0 where
// absent, as the allocator's slab ids start at 0 too: the vertex slab
// decides, the others only split).
struct MeshSlabIds {
  std::uint32_t vertex = 0;
  std::optional<std::uint32_t> index;
  std::optional<std::uint32_t> metadata;
  std::optional<std::uint32_t> morph_target;
};

render::PhaseBatchSetKey alpha_mask_batch_set_key(std::uint64_t pipeline, render::DrawFunctionIndex draw_function,
                                                  std::uint32_t material_bind_group, const MeshSlabIds& slabs);
render::OpaquePhaseBatchSetKey opaque_batch_set_key(std::uint64_t pipeline, render::DrawFunctionIndex draw_function,
                                                    std::uint32_t material_bind_group, const MeshSlabIds& slabs,
                                                    std::optional<std::uint32_t> lightmap_slab);
render::PhaseBinKey mesh_bin_key(const fw::UntypedAssetId& mesh);

// How a binned item is filed: multi-drawn when it may batch and the GPU
// culls, batched when it may batch otherwise, on its own when it may not.
render::BinKind binned_mesh_kind(bool automatic_batching, render::GpuPreprocessingLevel level);

// dot(depth_row, (x, y, z, 1)) + offset; minus infinity without a
// translation.
inline float sorted_item_view_distance(const SortedItemPlacement& placement,
                                       const std::array<float, 4>& depth_row) noexcept {
  if (!placement.translation) return -std::numeric_limits<float>::infinity();
  const fw::Vec3& t = *placement.translation;
  return depth_row[0] * t.x + depth_row[1] * t.y + depth_row[2] * t.z + depth_row[3] + placement.distance_offset;
}

// Every item's distance from its sort position, then the phase sorted.
template <class P>
void update_sorted_phase_distances(render::SortedRenderPhase<P>& phase, const std::array<float, 4>& depth_row) {
  for (std::size_t i = 0; i < phase.items.size(); ++i) {
    P& item = phase.items.at_index(i).second;
    item.distance = sorted_item_view_distance(item.sort_position, depth_row);
  }
  phase.sort();
}

}  // namespace kelvo::render_passes
