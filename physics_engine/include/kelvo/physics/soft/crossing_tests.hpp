#pragma once
// Whether soft surfaces pass through each other or themselves: the
// segment-triangle test every crossing check rests on, the edge-against-
// face test of the vertex pass between two meshes, and the self-crossing
// test of two faces of one mesh. Allocation-free except for appending to
// the caller's crossing record.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

// p and q strictly on opposite sides of the triangle's plane (a zero signed
// volume at either end: no) and the three signed volumes of pq against
// the triangle's edges all strictly positive or all strictly negative (a
// segment through an edge or vertex: no). NaN anywhere: no.
bool segment_crosses_triangle(Vec3 p, Vec3 q, Vec3 t0, Vec3 t1, Vec3 t2);

// A triangle with its vertex indices (for shared-vertex skipping).
struct IndexedTriangle {
  std::array<std::uint32_t, 3> vertices{NO_INDEX, NO_INDEX, NO_INDEX};
  std::array<Vec3, 3> positions;
};

// Whether an edge of `a` (in the order a0a1, a1a2, a2a0) pierces `b`. With
// `skip_shared`, edges touching one of b's vertices are not tested.
bool edge_crosses_face(bool skip_shared, const IndexedTriangle& a, const IndexedTriangle& b);

// Faces found crossing by the self-contact pass.
struct SelfCrossingRecord {
  static constexpr std::size_t MAX_PAIRS = 256;
  // Faces involved in a crossing (repeats allowed).
  std::vector<std::uint32_t> faces;
  // Crossing face pairs, smaller first, no repeats, at most MAX_PAIRS.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

// Tests faces i and j of `mesh` against each other in both directions with
// non-strict edge signs (touching an edge counts), at `positions` (one per
// vertex). Faces sharing an edge, or i = j, are not tested; both must be
// triangles.
void self_crossing_test(const CollisionMesh& mesh, std::span<const Vec3> positions, std::uint32_t i,
                        std::uint32_t j, SelfCrossingRecord& record);

}  // namespace kelvo::physics
