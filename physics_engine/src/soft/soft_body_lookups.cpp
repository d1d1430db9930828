/*
 * Finds a body's meshes by collider, joins crack pairs from two layouts, and tests whether a cell
 * lies wholly in a cluster.
 */
#include "kelvo/physics/soft/soft_body_lookups.hpp"

#include <algorithm>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/soft/checked_index.hpp"

namespace kelvo::physics {

const CollisionMesh* find_mesh_by_collider(const SoftBody& body, ColliderHandle collider, MeshWalk& walk) {
  // The walk's position lives with the caller, so a second call goes on where the first stopped.
  // The mesh index restarts at 0 with each new cluster.
  for (; walk.cluster < body.clusters.size(); ++walk.cluster, walk.mesh = 0) {
    const SoftCluster& c = body.clusters[walk.cluster];
    if (!c.present()) continue;
    while (walk.mesh < c.meshes.size()) {
      // Advances before the comparison, so after a hit the next call starts behind it and cannot
      // return the same slot again.
      const std::optional<CollisionMesh>& slot = c.meshes[walk.mesh++];
      if (slot && slot->collider == collider) return &*slot;
    }
  }
  return nullptr;
}

const CollisionMesh* find_mesh_by_collider(const SoftBody& body, ColliderHandle collider) {
  MeshWalk walk;
  return find_mesh_by_collider(body, collider, walk);
}

std::vector<std::array<std::uint32_t, 2>> merge_crack_pairs(std::span<const std::array<std::uint32_t, 2>> pairs,
                                                           std::span<const std::uint32_t> flat) {
  std::vector<std::array<std::uint32_t, 2>> out(pairs.begin(), pairs.end());
  out.reserve(pairs.size() + flat.size() / 2);
  // A last index without a partner is dropped: {4, 5, 6} adds only {4, 5}.
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) out.push_back({flat[i], flat[i + 1]});
  return out;
}

bool soft_body_meshes::cell_in_cluster(const SoftBody& body, const SoftCluster& cluster, std::uint32_t cell) {
  const SoftBodyCell& c = soft_detail::at(body.cells, cell);
  if (cluster.particles.empty()) return false;
  return std::all_of(c.particles.begin(), c.particles.end(), [&](std::uint32_t p) {
    return std::binary_search(cluster.particles.begin(), cluster.particles.end(), p);
  });
}

}  // namespace kelvo::physics
