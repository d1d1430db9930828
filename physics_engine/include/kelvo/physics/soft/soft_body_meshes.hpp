#pragma once
// Collision meshes of a soft body's clusters: making one from vertices,
// faces and a binding request, the cluster's slots, and the link to the
// mesh's deformable collider.

#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {

// Vertex i follows particle `particles[i]`.
struct BindToParticles {
  std::vector<std::uint32_t> particles;
};
// Each vertex follows the nearest cluster particle within `max_distance`.
struct BindToNearestParticle {
  float max_distance = 0.f;
};
// Each vertex is embedded in a cell whose four particles are in the cluster.
struct BindEmbedded {};

struct CollisionMeshBindingRequest {
  std::variant<BindToParticles, BindToNearestParticle, BindEmbedded> binding;
  bool inter_cluster_contacts = false;
};

// Nothing in the body changes; the first fault comes back (a cluster
// without proxy before anything else is looked at).
fw::Expected<CollisionMesh, CollisionMeshError> make_collision_mesh(const SoftBody& body, std::uint32_t cluster,
                                                                    const CollisionMeshBindingRequest& request,
                                                                    std::span<const Vec3> vertices,
                                                                    std::span<const MeshElement> faces);

// Into the cluster's first free slot, else a new one; the mesh learns
// (cluster, slot) and the body re-syncs its colliders. The cluster index
// must be valid ("index out of bounds").
std::pair<std::uint32_t, std::uint32_t> insert_collision_mesh(SoftBody& body, std::uint32_t cluster,
                                                              CollisionMesh mesh);
// The first live mesh asking for a collider, clusters without proxy skipped.
const CollisionMesh* first_collider_mesh(const SoftBody& body);
// Ignored unless (cluster, slot) names a live slot.
void set_collision_mesh_collider(SoftBody& body, std::uint32_t cluster, std::uint32_t slot, ColliderHandle collider);

}  // namespace kelvo::physics
