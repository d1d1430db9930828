#pragma once
// Per-vertex classification of a collision mesh against another: whether a
// vertex lies inside the other body's closed mesh, answered once per
// connected component of the faces not skipped, and the closest point of a
// triangle face to a point. Pure computations on current positions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/geometry/math/vec3.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics::soft_contacts {

struct NearestFacePoint {
  geometry::Vec3 point;
  // All three weights of the point above 0.001.
  bool interior = false;
};

// Only a triangle face has a result.
std::optional<NearestFacePoint> nearest_face_point(const CollisionMesh& mesh, const SoftBody& body, std::uint32_t face,
                                                   geometry::Vec3 p);

// `out` gets one flag per vertex, 1 where the vertex lies inside `other`
// (a closed triangle mesh). Vertices joined by faces whose skip flag is
// not 1 (faces beyond `skip` count as not skipped) share the answer of
// their component's first vertex; a vertex only on skipped faces is
// tested alone; a vertex without faces stays 0.
void classify_inside(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> skip,
                     const CollisionMesh& other, const SoftBody& other_body, std::vector<std::uint8_t>& out);

// Union-find root of v, halving the path on the way.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t v);

// classify_inside with faces flagged 1 in `excluded` left out of the
// components, for the vertices flagged 1 in `asked` only (all vertices
// with faces when `asked` is empty); the others stay 0.
void component_inside(const CollisionMesh& mesh, const SoftBody& body, std::span<const std::uint8_t> excluded,
                      std::span<const std::uint8_t> asked, const CollisionMesh& other, const SoftBody& other_body,
                      std::vector<std::uint8_t>& out);

}  // namespace kelvo::physics::soft_contacts
