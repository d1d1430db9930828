/*
 * Packs a mesh's bounding box and per-channel UV ranges into the metadata record; a mesh without a
 * box leaves both box vectors at their defaults.
 */
#include "kelvo/render/mesh/mesh_metadata.hpp"

namespace kelvo::render {

MeshFinalBounds final_bounds_of(const fw::Mesh& mesh) { return MeshFinalBounds{.aabb = mesh.aabb, .uv_ranges = {}}; }

MeshMetadata mesh_metadata(const MeshFinalBounds& bounds) {
  MeshMetadata m;
  if (bounds.aabb) {
    m.aabb_center = {bounds.aabb->center.x, bounds.aabb->center.y, bounds.aabb->center.z};
    m.aabb_half_extents = {bounds.aabb->half_extents.x, bounds.aabb->half_extents.y, bounds.aabb->half_extents.z};
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const auto& r = bounds.uv_ranges[c];
    // Min and extent, not min and max: 0.5 to 1.5 is stored as 0.5 and 1.0.
    m.uv_channels_min_and_extents[c] =
        r ? std::array<float, 4>{r->min.x, r->min.y, r->max.x - r->min.x, r->max.y - r->min.y}
          : std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f};
  }
  return m;
}

}  // namespace kelvo::render
