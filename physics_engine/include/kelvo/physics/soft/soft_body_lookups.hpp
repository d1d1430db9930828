#pragma once
// Small lookups over soft bodies: the mesh a deformable collider was built
// for, the merged pair list of a crack, and whether a cell lies in a
// cluster. O(meshes) and O(log n) walks; nothing allocates except the
// merged pair list.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

struct SoftBody;
struct SoftCluster;
struct CollisionMesh;

// Where a walk over a body's meshes stands: a later call continues after
// the mesh last returned.
struct MeshWalk {
  std::uint32_t cluster = 0;
  std::uint32_t mesh = 0;
};

// The next mesh (clusters in order, skipping clusters without a proxy and
// empty slots) whose collider is `collider`; none at the end.
const CollisionMesh* find_mesh_by_collider(const SoftBody& body, ColliderHandle collider, MeshWalk& walk);
// The first such mesh.
const CollisionMesh* find_mesh_by_collider(const SoftBody& body, ColliderHandle collider);

// The pairs, then the flat list read two at a time (a trailing odd value
// is ignored), in list order.
std::vector<std::array<std::uint32_t, 2>> merge_crack_pairs(std::span<const std::array<std::uint32_t, 2>> pairs,
                                                           std::span<const std::uint32_t> flat);

namespace soft_body_meshes {
// All four particles of the cell occur in the cluster's sorted particle
// list (false for an empty list). A cell index beyond the cell count stops
// with "index out of bounds".
bool cell_in_cluster(const SoftBody& body, const SoftCluster& cluster, std::uint32_t cell);
}  // namespace soft_body_meshes

}  // namespace kelvo::physics
