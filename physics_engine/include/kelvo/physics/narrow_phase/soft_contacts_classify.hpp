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

// A vertex–face contact decided again from the current positions (the
// vertex assembly's re-aim of crossing and patch-covered contacts).
struct RefinedContact {
  bool valid = false;
  // Unit, from the vertex towards the face.
  geometry::Vec3 normal;
  // Along the normal's reverse, less the skin sum: negative when the
  // vertex is past the face by more than the skins.
  float distance = 0.f;
};

// From the point of `face` closest to p (the vertex position). With an
// imposed unit direction d (towards the vertex's side): normal −d and
// distance (p − closest) · d − skin_sum. Without: d is the triangle's
// unit normal turned towards the mean position of the vertex's neighbours,
// and the contact holds only when that mean lies more than a quarter of
// the skin sum off the face's plane. Not valid for an empty face, without
// d for a segment, a point or a degenerate triangle, a vertex without
// neighbours, or a d that is not finite.
RefinedContact refine_vertex_face_contact(const SoftBody& face_body, const CollisionMesh& face_mesh, std::uint32_t face,
                                          geometry::Vec3 p, const SoftBody& vertex_body,
                                          const CollisionMesh& vertex_mesh, std::span<const std::uint32_t> neighbours,
                                          float skin_sum, std::optional<geometry::Vec3> d);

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
