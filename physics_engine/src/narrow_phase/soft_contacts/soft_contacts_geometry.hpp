#pragma once
// Small geometry shared by the soft contact passes: the closest point of a
// mesh face with its weights, a face's vertex box, the crossing test of two
// faces by vertex counts and a face's unit outward normal.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/physics/soft/collision_mesh.hpp"

namespace kelvo::physics::soft_contacts {

struct FacePoint {
  geometry::Vec3 point;
  // Weights of the face's vertices in face order (0 beyond its count).
  std::array<float, 3> weights{};
};

// Triangle: the closest point of the filled triangle; segment: of the
// segment; point: the vertex. None for an empty face.
std::optional<FacePoint> closest_face_point(std::span<const geometry::Vec3> positions,
                                            std::span<const std::uint32_t> face, geometry::Vec3 p);
geometry::Aabb face_box(std::span<const geometry::Vec3> positions, std::span<const std::uint32_t> face);
// Segment against triangle either way, or triangle against triangle by
// their edges both ways; any other combination never crosses.
bool faces_cross(std::span<const geometry::Vec3> pa, std::span<const std::uint32_t> fa,
                 std::span<const geometry::Vec3> pb, std::span<const std::uint32_t> fb);
// The mesh's face normal normalised; none without one or when its inverse
// length is not a finite positive number.
std::optional<geometry::Vec3> unit_face_normal(const SoftBody& body, const CollisionMesh& mesh, std::uint32_t f);

}  // namespace kelvo::physics::soft_contacts
