#pragma once
// Shapes of deformable colliders: the polyline or triangle mesh a soft
// body's collision mesh is seen through by the rigid collision pipeline,
// built from the mesh's vertex positions in the collider's frame, and the
// in-place vertex sync that keeps it on the particles between rebuilds.
// Also the errors of making collision meshes and deformable colliders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/geometry/shape/shared_shape.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics {

enum class CollisionMeshErrorKind : std::uint8_t {
  NotClusterProxy,
  UnsupportedShape,
  ShapeNotDeformable,
  EmptyMesh,
  ParticleNotInCluster,
  NoParticleCloseEnough,
  NoCellForVertex,
};

struct CollisionMeshError {
  CollisionMeshErrorKind kind = CollisionMeshErrorKind::EmptyMesh;
  std::uint32_t vertex = 0;
  std::uint32_t particle = 0;
  friend bool operator==(const CollisionMeshError&, const CollisionMeshError&) = default;
};

std::string to_string(const CollisionMeshError& e);

// A mesh whose first element is a segment gives a deformable polyline of
// the elements' first two entries; any other a deformable triangle mesh,
// wound so that it encloses a positive volume (every triangle reversed
// when the rest volume is negative), oriented when the mesh is closed and
// solid. None without vertices or elements, or when the shape refuses them.
std::optional<geometry::SharedShape> deformable_collider_shape(std::vector<geometry::Point3> vertices,
                                                               const CollisionMesh& mesh);
// The same, keeping the old shape's settings: a polyline its flags, a
// triangle mesh its flags of bits 0, 1, 7, 8 and 9.
std::optional<geometry::SharedShape> rebuild_deformable_collider_shape(const geometry::Shape& old,
                                                                       std::vector<geometry::Point3> vertices,
                                                                       const CollisionMesh& mesh);

struct DeformableTriMeshGeometry {
  std::vector<geometry::Point3> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};
// Copies of a deformable triangle mesh's vertices and triangles:
// UnsupportedShape for any other shape, ShapeNotDeformable without the
// deformable flag, EmptyMesh when either list is empty.
fw::Expected<DeformableTriMeshGeometry, CollisionMeshError> deformable_trimesh_geometry(const geometry::Shape& shape);

// Appends r⁻¹ (x − t) for the mesh vertices [start, end) to `out`, with
// (r, t) the collider's world pose; nothing when end ≤ start.
void collider_local_vertices(std::uint32_t start, std::uint32_t end, const CollisionMesh& mesh,
                             const geometry::Isometry& collider_pose, const SoftBody& body,
                             std::vector<geometry::Point3>& out);

// Rewrites the shape's vertices with the mesh's current positions in the
// collider's frame and refits its tree in place (no allocation beyond the
// caller's scratch list, reused across calls).
void sync_deformable_polyline_vertices(geometry::Polyline& shape, const CollisionMesh& mesh,
                                       const geometry::Isometry& collider_pose, const SoftBody& body,
                                       std::vector<geometry::Point3>& scratch);
void sync_deformable_trimesh_vertices(geometry::TriMesh& shape, const CollisionMesh& mesh,
                                      const geometry::Isometry& collider_pose, const SoftBody& body,
                                      std::vector<geometry::Point3>& scratch);

}  // namespace kelvo::physics
