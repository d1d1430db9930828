#pragma once
// The per-mesh record shaders read to decompress positions and texture
// coordinates: 64 bytes, the layout of `MeshMetadata` in the shader library
// "metadata_types.wesl".
//
// A mesh has one exactly when it has final bounds: a final bounding box, or
// a final range of texture-coordinate channel 0 or 1. The framework's mesh
// keeps its final box as its explicit bounds (`aabb`, set by its creator)
// and keeps no texture-coordinate ranges, so only meshes with explicit
// bounds get a record.

#include <array>
#include <cstdint>
#include <optional>

#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/projection.hpp"

namespace kelvo::render {

struct MeshMetadata {
  std::array<float, 3> aabb_center{};
  std::uint32_t pad_a = 0;
  std::array<float, 3> aabb_half_extents{};
  std::uint32_t pad_b = 0;
  // Per channel: min u, min v, extent u, extent v.
  std::array<std::array<float, 4>, 2> uv_channels_min_and_extents{};
};
static_assert(sizeof(MeshMetadata) == 64);

struct MeshFinalBounds {
  std::optional<fw::Aabb> aabb;
  std::array<std::optional<fw::Rect>, 2> uv_ranges;
  bool any() const { return aabb || uv_ranges[0] || uv_ranges[1]; }
};

MeshFinalBounds final_bounds_of(const fw::Mesh& mesh);

// Centre and half extents of the box (zero without one); per channel its
// range's min and extent, or (0, 0, 1, 1) without one.
MeshMetadata mesh_metadata(const MeshFinalBounds& bounds);

}  // namespace kelvo::render
