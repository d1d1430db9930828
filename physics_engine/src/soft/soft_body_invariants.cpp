/*
 * Checks that a soft body's particle indices are in range and that its clusters, proxies and
 * colliders refer to each other consistently. soft_body_invariant_violation stops at the first
 * broken rule and returns its text, or nothing if all hold. The set's check_invariants turns such
 * a text into a fatal error in debug builds, and does nothing when NDEBUG is defined. Index ranges
 * are tested before the links to other sets.
 */
#include "kelvo/physics/soft/soft_body_invariants.hpp"

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

// The first entry of `list` naming a particle at or beyond n; `indices`
// gives an entry's particle indices.
template <class List, class Indices>
std::optional<std::string> indices_below(const char* what, const List& list, std::uint32_t n, Indices indices) {
  // Entry 3 of the edges naming particle 12 in a body of 10 gives "edge 3 names particle 12 of
  // 10".
  for (std::size_t i = 0; i < list.size(); ++i)
    for (const std::uint32_t p : indices(list[i]))
      if (p >= n)
        return std::string(what) + " " + std::to_string(i) + " names particle " + std::to_string(p) + " of " +
               std::to_string(n);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> soft_body_invariant_violation(const SoftBody& body, SoftBodyHandle h,
                                                         const RigidBodySet& bodies, const ColliderSet* colliders) {
  const std::uint32_t n = body.particle_count();
  const auto element = [](const auto& e) -> const auto& { return e.particles; };
  if (auto v = indices_below("cell", body.cells, n, element)) return v;
  if (auto v = indices_below("bend", body.bends, n, element)) return v;
  if (auto v = indices_below("edge", body.edges, n, element)) return v;
  if (auto v = indices_below("triangle", body.surface_triangles, n, [](const auto& t) -> const auto& { return t; }))
    return v;
  // An attachment has a single index, wrapped in an array of one so that the same helper can loop
  // over it.
  if (auto v = indices_below("attachment", body.attachments, n,
                             [](const ParticleAttachment& a) { return std::array<std::uint32_t, 1>{a.particle}; }))
    return v;
  // An empty list is accepted as counts not in use; otherwise there must be one for each particle.
  if (!body.particle_cluster_counts.empty() && body.particle_cluster_counts.size() != n)
    return "membership counts " + std::to_string(body.particle_cluster_counts.size()) + " for " +
           std::to_string(n) + " particles";
  // A body without a root proxy passes at once. Otherwise some present cluster must own that
  // handle.
  bool root_found = body.root_proxy.is_invalid();
  for (std::uint32_t ci = 0; ci < body.clusters.size(); ++ci) {
    const SoftCluster& c = body.clusters[ci];
    for (std::size_t i = 0; i < c.particles.size(); ++i) {
      if (c.particles[i] >= n) return "cluster " + std::to_string(ci) + " names particle " + std::to_string(c.particles[i]);
      // Strictly ascending, so duplicates fail too. The binary searches and the merge walk in
      // clusters_disjoint depend on this.
      if (i > 0 && c.particles[i - 1] >= c.particles[i]) return "cluster " + std::to_string(ci) + " is not ascending";
    }
    // The particle list above is checked even for a cluster that is not present; only the links
    // below need a proxy.
    if (!c.present()) continue;
    if (c.proxy == body.root_proxy) root_found = true;
    const RigidBody* proxy = bodies.get(c.proxy);
    if (proxy == nullptr) return "cluster " + std::to_string(ci) + " has a stale proxy";
    // The link must hold both ways: the proxy has to name this body and this cluster index, so
    // moving a cluster to another index means updating its proxy.
    if (proxy->kind != RigidBodyKind::ClusterProxy || proxy->soft_body != h || proxy->cluster_index != ci)
      return "cluster " + std::to_string(ci) + "'s proxy does not name it back";
    if (colliders == nullptr) continue;
    for (std::uint32_t si = 0; si < c.meshes.size(); ++si) {
      if (!c.meshes[si]) continue;
      const Collider* collider = colliders->get(c.meshes[si]->collider);
      // A mesh whose handle finds no collider is accepted, since a mesh may exist without one.
      if (collider == nullptr) continue;
      if (collider->collision_mesh != std::optional<CollisionMeshRef>(CollisionMeshRef{h, ci, si}))
        return "cluster " + std::to_string(ci) + " mesh " + std::to_string(si) + "'s collider does not name it back";
    }
  }
  if (!root_found) return "root proxy is not the proxy of a cluster";
  return std::nullopt;
}

#ifndef NDEBUG
void SoftBodySet::check_invariants(SoftBodyHandle h, const RigidBodySet& rigid_bodies,
                                   const ColliderSet& colliders) const {
  const SoftBody* body = bodies.get(h);
  // A handle without a body is not a violation.
  if (body == nullptr) return;
  if (std::optional<std::string> broken = soft_body_invariant_violation(*body, h, rigid_bodies, &colliders))
    fw::fatal_with_detail("soft body invariant broken", *broken);
}

void SoftBodySet::check_invariants(const RigidBodySet& rigid_bodies, const ColliderSet& colliders) const {
  bodies.for_each([&](SoftBodyHandle h, const SoftBody&) { check_invariants(h, rigid_bodies, colliders); });
}
#else
void SoftBodySet::check_invariants(SoftBodyHandle, const RigidBodySet&, const ColliderSet&) const {}
void SoftBodySet::check_invariants(const RigidBodySet&, const ColliderSet&) const {}
#endif

}  // namespace kelvo::physics
