#include "kelvo/physics/soft/soft_body_invariants.hpp"

#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {

template <class List>
std::optional<std::string> indices_below(const char* what, const List& list, std::uint32_t n) {
  for (std::size_t i = 0; i < list.size(); ++i)
    for (const std::uint32_t p : list[i])
      if (p >= n)
        return std::string(what) + " " + std::to_string(i) + " names particle " + std::to_string(p) + " of " +
               std::to_string(n);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> soft_body_invariant_violation(const SoftBody& body, SoftBodyHandle h,
                                                         const RigidBodySet& bodies) {
  const std::uint32_t n = body.particle_count();
  std::vector<std::array<std::uint32_t, 4>> cells, bends;
  std::vector<std::array<std::uint32_t, 2>> edges;
  std::vector<std::array<std::uint32_t, 1>> attachments;
  for (const SoftBodyCell& c : body.cells) cells.push_back(c.particles);
  for (const SoftBodyBend& b : body.bends) bends.push_back(b.particles);
  for (const SoftBodyEdge& e : body.edges) edges.push_back(e.particles);
  for (const ParticleAttachment& a : body.attachments) attachments.push_back({a.particle});
  if (auto v = indices_below("cell", cells, n)) return v;
  if (auto v = indices_below("bend", bends, n)) return v;
  if (auto v = indices_below("edge", edges, n)) return v;
  if (auto v = indices_below("triangle", body.surface_triangles, n)) return v;
  if (auto v = indices_below("attachment", attachments, n)) return v;
  if (!body.particle_cluster_counts.empty() && body.particle_cluster_counts.size() != n)
    return "membership counts " + std::to_string(body.particle_cluster_counts.size()) + " for " +
           std::to_string(n) + " particles";
  bool root_found = body.root_proxy.is_invalid();
  for (std::uint32_t ci = 0; ci < body.clusters.size(); ++ci) {
    const SoftCluster& c = body.clusters[ci];
    for (std::size_t i = 0; i < c.particles.size(); ++i) {
      if (c.particles[i] >= n) return "cluster " + std::to_string(ci) + " names particle " + std::to_string(c.particles[i]);
      if (i > 0 && c.particles[i - 1] >= c.particles[i]) return "cluster " + std::to_string(ci) + " is not ascending";
    }
    if (!c.present()) continue;
    if (c.proxy == body.root_proxy) root_found = true;
    const RigidBody* proxy = bodies.get(c.proxy);
    if (proxy == nullptr) return "cluster " + std::to_string(ci) + " has a stale proxy";
    if (proxy->kind != RigidBodyKind::ClusterProxy || proxy->soft_body != h || proxy->cluster_index != ci)
      return "cluster " + std::to_string(ci) + "'s proxy does not name it back";
  }
  if (!root_found) return "root proxy is not the proxy of a cluster";
  return std::nullopt;
}

}  // namespace kelvo::physics
