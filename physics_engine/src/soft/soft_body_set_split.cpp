// Splitting torn clusters and bodies: a cluster whose particles fell apart
// becomes one cluster per connected group (new proxies for all but the
// heaviest), and a body whose particles fell apart becomes one body per
// piece, clusters, proxies, meshes, colliders and joints going along.
// Cluster and mesh-slot indices never shift: what leaves is emptied in
// place.

#include <algorithm>
#include <compare>
#include <numeric>

#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"

namespace kelvo::physics {

namespace {

using soft_detail::at;

// Sum of the masses in list order from −0 (out-of-range indices skipped).
float group_weight(const SoftBody& body, std::span<const std::uint32_t> group) {
  // Adding to −0 leaves any first mass unchanged, its sign included. An empty group weighs −0 and
  // ranks below one that sums to +0.
  float w = -0.f;
  for (const std::uint32_t p : group)
    if (p < body.particles.size()) w += body.particles[p].mass;
  return w;
}

// A total order, so that signed zeros and NaN also compare the same way every time. Equal weights
// are not heavier, which lets the earlier candidate win in the loops that use this.
bool heavier(float a, float b) { return std::strong_order(a, b) == std::strong_ordering::greater; }

// The first cell whose sorted particles are exactly the group's four.
std::int32_t single_element(const SoftBody& body, const std::vector<std::uint32_t>& group) {
  // The group has to be sorted ascending: a cell 7, 2, 9, 4 is sorted to 2, 4, 7, 9 and compared
  // position by position.
  if (group.size() != 4) return -1;
  for (std::size_t i = 0; i < body.cells.size(); ++i) {
    std::array<std::uint32_t, 4> ps = body.cells[i].particles;
    std::sort(ps.begin(), ps.end());
    if (std::equal(ps.begin(), ps.end(), group.begin())) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// The first pose noted for a proxy stays; later calls for the same handle are ignored.
void note_pose(std::vector<ProxyPoseRecord>& poses, RigidBodyHandle h, const Isometry& pose) {
  if (std::none_of(poses.begin(), poses.end(), [&](const ProxyPoseRecord& r) { return r.body == h; }))
    poses.push_back({h, pose});
}

std::vector<std::uint32_t> identity_map(std::size_t n) {
  std::vector<std::uint32_t> m(n);
  std::iota(m.begin(), m.end(), 0u);
  return m;
}

// The part of the mesh whose vertices lie in group k of the body.
std::optional<CollisionMesh> restrict_to_group(const CollisionMesh& mesh, const SoftBody& body,
                                               std::span<const std::uint32_t> group_map, std::uint32_t k) {
  // Splitting a cluster doesn't renumber the body, so particles and cells map to themselves and
  // group_map alone picks the part.
  return mesh.split_for_piece(body, group_map, body.cells, identity_map(body.particles.size()),
                              identity_map(body.cells.size()), k);
}

// The kept component first, joined by every candidate particle that lies
// in no component (then sorted), followed by the other components in
// their order.
std::vector<std::vector<std::uint32_t>> kept_first(std::vector<std::vector<std::uint32_t>> components,
                                                   std::size_t kept, std::size_t particle_count,
                                                   std::span<const std::uint32_t> candidates) {
  // For 8 particles, all of them candidates, with components {5, 6} and {0, 1, 2} and the second
  // one kept, the result is {0, 1, 2, 3, 4, 7} and {5, 6}.
  std::vector<std::vector<std::uint32_t>> groups;
  groups.push_back(std::move(components[kept]));
  components.erase(components.begin() + static_cast<std::ptrdiff_t>(kept));
  std::vector<std::uint8_t> marked(particle_count, 0);
  for (const std::uint32_t p : groups[0]) marked[p] = 1;
  // Particles of the other components are marked as well; otherwise the loop below would also put
  // them in the kept group.
  for (const auto& comp : components)
    for (const std::uint32_t p : comp) marked[p] = 1;
  for (const std::uint32_t p : candidates)
    if (marked[p] == 0) groups[0].push_back(p);
  std::sort(groups[0].begin(), groups[0].end());
  for (auto& comp : components) groups.push_back(std::move(comp));
  return groups;
}

// A copy of what the joint move needs, so that joints are reattached after the walk over the
// proxy's joints and not during it. The anchor is in the frame on the source proxy's side.
struct AttachedJoint {
  ImpulseJointHandle handle;
  RigidBodyHandle body1, body2;
  Vec3 anchor;
};

}  // namespace

// Group 0 stays in cluster c with its proxy; each later group gets a new cluster at the end of the
// list. The groups must divide the cluster's particles among them, and group 0 must be sorted
// because it is searched by bisection. A member then moves from one cluster to exactly one other,
// so its entry in particle_cluster_counts stays right without an update.
void SoftBodySet::split_cluster(SoftBodyHandle h, std::uint32_t c, std::span<const std::vector<std::uint32_t>> groups,
                                RigidBodySet& rigid_bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                                SoftTearEvent& report, std::vector<ProxyPoseRecord>& proxy_poses) {
  SoftBody& body = bodies.index_mut(h);
  // 1–3.
  const RigidBodyHandle source_proxy = at(body.clusters, c).proxy;
  const RigidBody* proxy_body = rigid_bodies.get(source_proxy);
  const Isometry source_pose = proxy_body != nullptr ? proxy_body->position : Isometry::identity();
  note_pose(proxy_poses, source_proxy, source_pose);
  // The mass-weighted rest centre of the whole cluster, taken before its particles are divided;
  // joint anchors are placed relative to it further down. A massless cluster skips the division.
  Vec3 weighted;
  float mass = 0.f;
  for (const std::uint32_t p : body.clusters[c].particles) {
    weighted = weighted + at(body.particles, p).rest_position * body.particles[p].mass;
    mass += body.particles[p].mass;
  }
  const Vec3 centre = mass > 0.f ? weighted / mass : weighted;
  // The meshes are moved out so that the source's slot list can be filled again, one entry per old
  // slot.
  std::vector<std::optional<CollisionMesh>> slots = std::move(body.clusters[c].meshes);
  body.clusters[c].meshes.clear();

  // 4. New clusters with new proxies, starting where the source proxy is.
  std::vector<std::uint32_t> new_cluster(groups.size(), c);
  // Entry 0 of both lists stands for the source, so the loops below can look up cluster and proxy
  // by group number.
  std::vector<RigidBodyHandle> new_proxy(groups.size(), source_proxy);
  const ClusterProxyDescription description = cluster_proxy_description(body);
  for (std::size_t k = 1; k < groups.size(); ++k) {
    const auto n = static_cast<std::uint32_t>(body.clusters.size());
    const RigidBodyHandle q = rigid_bodies.insert_cluster_proxy(description, body.user_data, h, n);
    RigidBody& proxy = rigid_bodies.index_mut_internal(q);
    // Both poses are set, so the new proxy starts at rest in place and has no motion toward
    // another pose in its first step.
    proxy.position = source_pose;
    proxy.next_position = source_pose;
    SoftCluster cluster;
    cluster.particles = groups[k];
    cluster.proxy = q;
    cluster.matching_cell = single_element(body, groups[k]);
    cluster.shape_matching = body.clusters[c].shape_matching;
    // Appending may relocate the clusters, which is why the loop indexes body.clusters[c] afresh
    // and holds no reference to it.
    body.clusters.push_back(std::move(cluster));
    new_cluster[k] = n;
    new_proxy[k] = q;
    note_pose(proxy_poses, q, source_pose);
  }

  // 5. The source keeps the first group.
  {
    SoftCluster& source = body.clusters[c];
    const std::vector<std::uint32_t>& kept = groups[0];
    // Filters a per-particle list in step with the source's particles: for particles 1, 3, 5, 8
    // and kept 1, 5, the first and third values remain. A list of another length can't be paired
    // and is cleared. It reads the old member list, so it must run before source.particles is
    // replaced.
    const auto keep_matching = [&](auto& values) {
      if (values.size() != source.particles.size()) {
        values.clear();
        return;
      }
      std::decay_t<decltype(values)> out;
      for (std::size_t i = 0; i < source.particles.size(); ++i)
        if (std::binary_search(kept.begin(), kept.end(), source.particles[i])) out.push_back(values[i]);
      values = std::move(out);
    };
    keep_matching(source.rest_offsets);
    keep_matching(source.shape_matching_warm_start);
    source.matching_cell = single_element(body, kept);
    source.particles = kept;
  }

  // 6–7. Each mesh goes to the groups it has a part in.
  std::vector<std::uint32_t> group_map(body.particles.size(), NO_INDEX);
  // Particles outside this cluster keep NO_INDEX and so belong to no group.
  for (std::size_t k = 0; k < groups.size(); ++k)
    for (const std::uint32_t p : groups[k]) at(group_map, p) = static_cast<std::uint32_t>(k);
  for (const std::optional<CollisionMesh>& slot : slots) {
    if (!slot) {
      // An empty slot is carried over as an empty slot, so the indices of the slots after it don't
      // shift.
      body.clusters[c].meshes.emplace_back();
      continue;
    }
    const bool had_collider = colliders.contains(slot->collider);
    bool drop_collider = false;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      std::optional<CollisionMesh> part = restrict_to_group(*slot, body, group_map, static_cast<std::uint32_t>(k));
      // The source's part is pushed even when it is empty, for the same reason. If it exists it
      // keeps the original collider; if not, that collider is dropped after the loop.
      if (k == 0) {
        if (part) {
          part->collider = slot->collider;
          part->cluster_index = c;
          part->mesh_index = static_cast<std::uint32_t>(body.clusters[c].meshes.size());
        } else {
          drop_collider = had_collider;
        }
        body.clusters[c].meshes.push_back(std::move(part));
        continue;
      }
      if (!part) continue;
      SoftCluster& target = body.clusters[new_cluster[k]];
      part->cluster_index = new_cluster[k];
      part->mesh_index = static_cast<std::uint32_t>(target.meshes.size());
      // Starts out invalid and is replaced when a copy of the collider could be made; otherwise
      // the part stays without one.
      part->collider = ColliderHandle::invalid();
      if (had_collider)
        if (const std::optional<ColliderHandle> copy = colliders.insert_deformable_copy(
                slot->collider, h, *part, new_proxy[k], source_pose, body, rigid_bodies))
          part->collider = *copy;
      target.meshes.push_back(std::move(part));
    }
    // Removed only after the other groups' copies used it as template.
    if (drop_collider) colliders.remove(slot->collider, nullptr, rigid_bodies, true);
  }

  // 8. Joints go to the proxy of the group nearest their anchor.
  if (groups.size() > 1) {
    std::vector<AttachedJoint> attached;
    joints.for_each_body_joint(source_proxy, [&](std::uint32_t, const ImpulseJoint& j) {
      const Isometry& frame = j.body1 == source_proxy ? j.data.local_frame1 : j.data.local_frame2;
      attached.push_back({j.handle, j.body1, j.body2, frame.translation});
    });
    for (const AttachedJoint& j : attached) {
      // Brings the anchor into rest space, where the distance to each group's particles is
      // measured.
      const Vec3 anchor = centre + j.anchor;
      std::size_t nearest = 0;
      float best = 0.f;
      for (std::size_t k = 0; k < groups.size(); ++k) {
        const float d = body.rest_distance_to_piece(groups[k], anchor);
        const bool first_smaller = !groups[k].empty() && !groups[nearest].empty() && groups[k][0] < groups[nearest][0];
        // Equal distances go to the group whose first particle has the lower index: of two groups
        // at 0.4 that begin with 6 and 2, the second wins. The choice then doesn't depend on the
        // order of the groups.
        if (k == 0 || d < best || (d == best && first_smaller)) {
          best = d;
          nearest = k;
        }
      }
      // Group 0 still has the source proxy, so the joint is already in the right place.
      if (nearest == 0) continue;
      const RigidBodyHandle q = new_proxy[nearest];
      // Only the end that was on the source proxy changes; the other body stays as it was.
      joints.reattach(j.handle, j.body1 == source_proxy ? q : j.body1, j.body2 == source_proxy ? q : j.body2, true);
      report.joint_moves.push_back({j.handle, source_proxy, q});
    }
  }

  // 9–10.
  const ClusterSplitRecord kept_record{c, h, c, source_proxy, true};
  // When one report gathers several splits of the same cluster, the entry for its kept part
  // appears once, while each new cluster adds its own.
  if (std::find(report.cluster_splits.begin(), report.cluster_splits.end(), kept_record) == report.cluster_splits.end())
    report.cluster_splits.push_back(kept_record);
  for (std::size_t k = 1; k < groups.size(); ++k)
    report.cluster_splits.push_back({c, h, new_cluster[k], new_proxy[k], false});
  body.collider_sync_pending = 1;
  body.changed = 1;
  modified.push_back(h);
}

// Splits each cluster that the seeds show to have fallen into two or more components, and returns
// whether any was split. The heaviest component stays under the old proxy.
bool SoftBodySet::split_torn_clusters(SoftBodyHandle h, std::span<const std::array<std::uint32_t, 2>> seeds,
                                      RigidBodySet& rigid_bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                                      SoftTearEvent& report, std::vector<ProxyPoseRecord>& proxy_poses) {
  // Read once before the loop, so clusters appended by split_cluster are not examined again.
  const std::size_t count = bodies.index(h).clusters.size();
  bool split = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Fetched anew in each pass, because the previous split may have grown the cluster list and
    // left old references dangling.
    const SoftBody& body = bodies.index(h);
    const SoftCluster& cluster = body.clusters[i];
    if (cluster.proxy.is_invalid()) continue;
    std::vector<std::vector<std::uint32_t>> components =
        touched_components(body, std::span<const std::uint32_t>(cluster.particles), seeds);
    if (components.size() < 2) continue;
    std::size_t kept = 0;
    // Weights of 2, 5, 5 keep component 1, since the equal third one is not heavier.
    for (std::size_t k = 1; k < components.size(); ++k)
      if (heavier(group_weight(body, components[k]), group_weight(body, components[kept]))) kept = k;
    // Members that lie in no component join the kept group, so no particle of the cluster is lost.
    const std::vector<std::vector<std::uint32_t>> groups =
        kept_first(std::move(components), kept, body.particles.size(), cluster.particles);
    split_cluster(h, static_cast<std::uint32_t>(i), groups, rigid_bodies, colliders, joints, report, proxy_poses);
    split = true;
  }
  check_invariants(h, rigid_bodies, colliders);
  return split;
}

// The piece with the largest piece_measure stays under h, and the others become new bodies whose
// handles are returned. Clusters are first split along the piece borders, then each new body is
// cut from a full copy of the torn one, and the torn body is cut down last. An empty result means
// the body held together and nothing was changed.
std::vector<SoftBodyHandle> SoftBodySet::split_torn_bodies(SoftBodyHandle h,
                                                           std::span<const std::array<std::uint32_t, 2>> seeds,
                                                           RigidBodySet& rigid_bodies, ColliderSet& colliders,
                                                           ImpulseJointSet& joints, SoftTearEvent& report,
                                                           std::vector<ProxyPoseRecord>& proxy_poses) {
  // 1–3.
  std::vector<std::vector<std::uint32_t>> pieces;
  std::vector<std::uint32_t> piece_of;
  {
    const SoftBody& body = bodies.index(h);
    std::vector<std::vector<std::uint32_t>> components = touched_components(body, std::nullopt, seeds);
    if (components.size() < 2) return {};
    std::size_t staying = 0;
    float best = body.piece_measure(components[0]);
    for (std::size_t k = 1; k < components.size(); ++k) {
      const float m = body.piece_measure(components[k]);
      if (heavier(m, best)) {
        best = m;
        staying = k;
      }
    }
    // Every particle is a candidate here, so those in no component end up in piece 0 and the
    // pieces cover the whole body.
    pieces = kept_first(std::move(components), staying, body.particles.size(), identity_map(body.particles.size()));
    // 4.
    piece_of.assign(body.particles.size(), 0);
    for (std::size_t k = 0; k < pieces.size(); ++k)
      for (const std::uint32_t p : pieces[k]) piece_of[p] = static_cast<std::uint32_t>(k);
  }

  // 5. Clusters spanning pieces are split along them first.
  const std::size_t cluster_count = bodies.index(h).clusters.size();
  // After this loop no live cluster spans two pieces, which the later steps rely on when they
  // judge a cluster by its first particle. Clusters appended on the way lie in one piece already
  // and aren't visited.
  for (std::size_t i = 0; i < cluster_count; ++i) {
    const SoftBody& body = bodies.index(h);
    const SoftCluster& cluster = body.clusters[i];
    if (cluster.proxy.is_invalid()) continue;
    std::vector<std::vector<std::uint32_t>> groups(pieces.size());
    for (const std::uint32_t p : cluster.particles) groups[at(piece_of, p)].push_back(p);
    // From here on a group's position no longer equals its piece number.
    std::erase_if(groups, [](const auto& g) { return g.empty(); });
    if (groups.size() < 2) continue;
    std::size_t heaviest = 0;
    for (std::size_t k = 1; k < groups.size(); ++k) {
      const float a = group_weight(body, groups[k]), b = group_weight(body, groups[heaviest]);
      // Equal weights are settled by the lower first particle, so the result doesn't depend on the
      // numbering of the pieces.
      if (heavier(a, b) || (a == b && groups[k][0] < groups[heaviest][0])) heaviest = k;
    }
    // split_cluster leaves group 0 with the old proxy, so the heaviest group has to be in front.
    std::swap(groups[0], groups[heaviest]);
    split_cluster(h, static_cast<std::uint32_t>(i), groups, rigid_bodies, colliders, joints, report, proxy_poses);
  }

  // 6. A new body per piece after the first.
  std::vector<SoftBodyHandle> created;
  // Sized after the splits above, so that it has an entry for the clusters they appended.
  std::vector<std::uint8_t> moved(bodies.index(h).clusters.size(), 0);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    // Copied while h is still whole, so the old particle numbers in pieces[k] fit the copy. This
    // is why the torn body is reduced only after the loop.
    SoftBody piece = bodies.index(h);
    std::vector<std::array<std::uint32_t, 2>> cluster_pairs;
    std::vector<SoftCluster> clusters;
    for (std::size_t j = 0; j < piece.clusters.size(); ++j) {
      const SoftCluster& cj = piece.clusters[j];
      if (cj.particles.empty() || cj.proxy.is_invalid() || piece_of[cj.particles[0]] != k) continue;
      const auto n = static_cast<std::uint32_t>(clusters.size());
      clusters.push_back(cj);
      for (std::size_t s = 0; s < clusters.back().meshes.size(); ++s)
        if (auto& mesh = clusters.back().meshes[s]) {
          // The cluster has a new index in the new body, and its meshes must name that one.
          mesh->cluster_index = n;
          mesh->mesh_index = static_cast<std::uint32_t>(s);
        }
      cluster_pairs.push_back({static_cast<std::uint32_t>(j), n});
      moved[j] = 1;
    }
    // Put in place before the removal, so that remove_particles renumbers the members and meshes
    // of just these clusters.
    piece.clusters = std::move(clusters);
    // Starts with everything marked for removal, then clears the marks of piece k.
    std::vector<std::uint8_t> mask(piece.particles.size(), 1);
    for (const std::uint32_t p : pieces[k]) mask[p] = 0;
    const std::vector<std::uint32_t> map = piece.remove_particles(mask).particle_remap;
    // The copy still names the torn body's root; the first valid proxy among its own clusters
    // takes over.
    piece.root_proxy = RigidBodyHandle::invalid();
    for (const SoftCluster& cl : piece.clusters)
      if (!cl.proxy.is_invalid()) {
        piece.root_proxy = cl.proxy;
        break;
      }
    piece.split_source = h;
    piece.split_children.clear();
    piece.changed = 1;
    piece.collider_sync_pending = 1;
    piece.was_asleep = 0;
    piece.tear_pending = 0;
    piece.proxies_dirty = 0;
    // Load and contact peaks were copied from the torn body. Left in place, they would make the
    // first pre_step ask for extra substeps on account of contacts from before the split.
    piece.load_level = 0;
    piece.contact_load = 0.f;
    piece.contact_peak.reset();
    piece.previous_contact_peak.reset();
    const SoftBodyHandle hk = insert(std::move(piece));
    const SoftBody& inserted = bodies.index(hk);
    for (const auto& [j, n] : cluster_pairs) {
      const SoftCluster& cl = inserted.clusters[n];
      // Proxies and colliders go along with their cluster and are not made anew, so their links
      // back must change to the new body, cluster and slot.
      if (RigidBody* proxy = rigid_bodies.get_mut_internal(cl.proxy)) {
        proxy->soft_body = hk;
        proxy->cluster_index = n;
      }
      for (std::size_t s = 0; s < cl.meshes.size(); ++s)
        if (cl.meshes[s])
          if (Collider* col = colliders.get_mut_internal(cl.meshes[s]->collider))
            col->collision_mesh = CollisionMeshRef{hk, n, static_cast<std::uint32_t>(s)};
      // split_cluster wrote its records with h and the old index j. Those that match are
      // redirected; once r.body is hk, the record no longer matches h and can't be rewritten by a
      // later pair.
      for (ClusterSplitRecord& r : report.cluster_splits)
        if (r.body == h && r.cluster == j) {
          r.body = hk;
          r.cluster = n;
        }
    }
    SoftPieceRecord record;
    // The map rises with the old index, so entry i of particle_sources is the old number of new
    // particle i. A map of NO_INDEX, 0, NO_INDEX, 1 gives 1, 3.
    for (std::uint32_t old = 0; old < map.size(); ++old)
      if (map[old] != NO_INDEX) record.particle_sources.push_back(old);
    record.cluster_sources = std::move(cluster_pairs);
    record.body = hk;
    report.pieces.push_back(std::move(record));
    created.push_back(hk);
  }

  // 7. The torn body keeps piece 0; clusters that left are emptied in place.
  SoftBody& torn = bodies.index_mut(h);
  const std::size_t old_count = torn.particles.size();
  // Emptied and not erased, which keeps the indices of the remaining clusters valid. The proxies
  // live on in the new bodies, so here the handles are merely dropped.
  for (std::size_t j = 0; j < moved.size(); ++j) {
    if (moved[j] == 0) continue;
    SoftCluster& cl = torn.clusters[j];
    cl.kinematic_target.reset();
    cl.previous_kinematic_target.reset();
    cl.rest_offsets.clear();
    cl.shape_matching_warm_start.clear();
    cl.meshes.clear();
    cl.particles.clear();
    cl.proxy = RigidBodyHandle::invalid();
    cl.matching_cell = -1;
    cl.shape_matching = 0;
  }
  // The same inverted mask as above, now leaving piece 0.
  std::vector<std::uint8_t> mask(old_count, 1);
  for (const std::uint32_t p : pieces[0]) mask[p] = 0;
  const std::vector<std::uint32_t> map = torn.remove_particles(mask).particle_remap;
  const bool root_kept = std::any_of(torn.clusters.begin(), torn.clusters.end(), [&](const SoftCluster& cl) {
    return !cl.proxy.is_invalid() && cl.proxy == torn.root_proxy;
  });
  // The old root may have left with one of the pieces; the first cluster that still has a proxy
  // then provides the new one.
  if (!root_kept) {
    torn.root_proxy = RigidBodyHandle::invalid();
    for (const SoftCluster& cl : torn.clusters)
      if (!cl.proxy.is_invalid()) {
        torn.root_proxy = cl.proxy;
        break;
      }
  }
  torn.split_children.insert(torn.split_children.end(), created.begin(), created.end());
  torn.changed = 1;

  // 8–9.
  SoftPieceRecord first;
  // remove_particles returns an empty map when nothing was masked, and then each particle is its
  // own source.
  if (map.empty()) {
    first.particle_sources = identity_map(old_count);
  } else {
    for (std::uint32_t old = 0; old < map.size(); ++old)
      if (map[old] != NO_INDEX) first.particle_sources.push_back(old);
  }
  // Clusters that stayed kept their index, so source and result are the same number.
  for (std::uint32_t i = 0; i < torn.clusters.size(); ++i)
    if (!torn.clusters[i].proxy.is_invalid()) first.cluster_sources.push_back({i, i});
  first.body = h;
  // Placed in front, so the torn body's record comes before those of the new bodies added above.
  report.pieces.insert(report.pieces.begin(), std::move(first));
  bodies_split = true;
  // split_cluster may already have listed h, so it is added only if absent.
  if (std::find(modified.begin(), modified.end(), h) == modified.end()) modified.push_back(h);
  check_invariants(h, rigid_bodies, colliders);
  for (const SoftBodyHandle piece : created) check_invariants(piece, rigid_bodies, colliders);
  return created;
}

}  // namespace kelvo::physics
