// Adding a cluster over a list of particles, and removing one when its
// proxy body goes (down to removing the whole soft body).

#include <algorithm>
#include <utility>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

// Returns the new cluster's index, or nullopt for an unknown handle or when no index is in range;
// nothing has been changed by then. In a body of 10 particles, the list 3, 1, 3, 99 becomes 1, 3.
std::optional<std::uint32_t> SoftBodySet::add_cluster(SoftBodyHandle h, std::span<const std::uint32_t> indices,
                                                      RigidBodySet& rigid_bodies) {
  SoftBody* body = bodies.get_mut(h);
  if (body == nullptr) return std::nullopt;
  std::vector<std::uint32_t> members;
  for (const std::uint32_t p : indices)
    if (p < body->particle_count()) members.push_back(p);
  // std::unique drops neighbouring duplicates, hence the sort. A particle left in twice would be
  // counted as two memberships.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  if (members.empty()) return std::nullopt;

  // The position the cluster will take in push_back below; its proxy is told this index before the
  // cluster exists.
  const auto index = static_cast<std::uint32_t>(body->clusters.size());
  const RigidBodyHandle proxy =
      rigid_bodies.insert_cluster_proxy(cluster_proxy_description(*body), body->user_data, h, index);
  for (const std::uint32_t p : members) ++soft_detail::at(body->particle_cluster_counts, p);

  SoftCluster c;
  c.particles = std::move(members);
  c.proxy = proxy;
  body->clusters.push_back(std::move(c));
  // The other clusters' matching cells are already current; searching
  // them again finds the same cells.
  body->match_cluster_cells();
  body->changed = 1;
  body->write_cluster_proxies(rigid_bodies);
  modified.push_back(h);
  return index;
}

// Empties the cluster, removes the particles that belonged to it alone, and hands its proxy back
// in out.proxy. The body itself goes when no present cluster remains. An unknown handle, or an
// index that is out of range or already emptied, returns a default result.
ClusterRemoval SoftBodySet::remove_cluster(SoftBodyHandle h, std::uint32_t index, IslandManager* islands,
                                           RigidBodySet& rigid_bodies, ColliderSet& colliders) {
  ClusterRemoval out;
  SoftBody* body = bodies.get_mut(h);
  if (body == nullptr || index >= body->clusters.size() || !body->clusters[index].present()) return out;

  // 2. Emptied in place: cluster and slot indices stay valid for the rest.
  SoftCluster& c = body->clusters[index];
  c.kinematic_target.reset();
  c.previous_kinematic_target.reset();
  c.matching_cell = -1;
  c.shape_matching = 0;
  c.shape_matching_warm_start.clear();
  c.rest_offsets.clear();
  c.meshes.clear();
  // The member list is taken out before remove_particles runs, so this cluster no longer counts
  // toward memberships there.
  const std::vector<std::uint32_t> taken = std::exchange(c.particles, {});
  out.proxy = c.proxy;
  c.proxy = RigidBodyHandle::invalid();

  // 3–4. Particles in no other cluster go.
  std::vector<std::uint8_t> mask(body->particles.size(), 0);
  for (const std::uint32_t p : taken) {
    if (p >= body->particle_cluster_counts.size()) continue;
    std::uint32_t& count = body->particle_cluster_counts[p];
    // Tested before the decrement: a count of 1 means this cluster was the sole owner, while 2
    // drops to 1 and the particle stays.
    if (count <= 1 && p < mask.size()) mask[p] = 1;
    // The decrement matters when no particle is masked, because remove_particles then returns
    // early without counting again.
    if (count > 0) --count;
  }
  const ParticleRemoval removed = body->remove_particles(mask);
  static_cast<RemovedCounts&>(out) = removed;

  // 5. The root proxy moves to the first present cluster.
  if (body->root_proxy == out.proxy) {
    body->root_proxy = RigidBodyHandle::invalid();
    for (const SoftCluster& other : body->clusters)
      if (other.present()) {
        body->root_proxy = other.proxy;
        break;
      }
  }

  // 6. The last present cluster takes the body with it.
  const bool any_present =
      std::any_of(body->clusters.begin(), body->clusters.end(), [](const SoftCluster& k) { return k.present(); });
  if (!any_present) {
    // Taken out of the set before the island manager is told, so it already finds the handle gone.
    std::optional<SoftBody> gone = bodies.remove(h);
    if (islands != nullptr) {
      const SoftBodyHandle handles[] = {h};
      islands->apply_soft_body_changes(rigid_bodies, *this, handles);
    }
    if (gone && !gone->attachments.empty()) attachment_index_dirty = 1;
    out.body_removed = 1;
    // body pointed at the entry just removed, so the steps below must not run.
    return out;
  }

  // 7.
  if (removed.particles > 0) body->sync_deformable_colliders(rigid_bodies, colliders, true);
  if (removed.attachments > 0) attachment_index_dirty = 1;
  modified.push_back(h);
  // The root is looked up only now, as it may have moved to another cluster above.
  if (RigidBody* root = rigid_bodies.get_mut_internal(body->root_proxy)) {
    rigid_bodies.push_modified(body->root_proxy, *root);
    root->wake_up();
  }
  out.body_removed = 0;
  check_invariants(h, rigid_bodies, colliders);
  return out;
}

}  // namespace kelvo::physics
