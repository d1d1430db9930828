/*
 * Builds a soft body from its description and stores it with one cluster, its meshes, a proxy
 * rigid body and colliders, and takes all of that out again. Insertion does the steps that can
 * return an error first, so a refused description leaves the sets unchanged. It then reserves a
 * handle, makes the proxy for it, stores the body, and only then hangs colliders on the proxy.
 * Removal starts by taking the body out of its set, then updates the islands and removes the
 * proxies.
 */
#include <numeric>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_meshes.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

ClusterProxyDescription cluster_proxy_description(const SoftBody& body) {
  ClusterProxyDescription d;
  d.can_sleep = body.may_sleep != 0;
  d.dominance_group = static_cast<std::int8_t>(body.settings.proxy_flags[0]);
  d.additional_solver_iterations = static_cast<std::size_t>(body.settings.min_extra_substeps);
  d.additional_pgs_iterations = static_cast<std::size_t>(body.settings.static_extra_substeps);
  return d;
}

fw::Expected<SoftBodyHandle, SoftBodyDescriptionError> SoftBodySet::insert(const SoftBodyBuilder& description,
                                                                           RigidBodySet& rigid_bodies,
                                                                           ColliderSet& colliders) {
  auto built = description.build();
  if (!built) return fw::unexpected(std::move(built).error());
  SoftBody body = std::move(built).value();

  // Cluster 0 holds every particle. Its proxy is made once nothing can
  // fail any more; until then a placeholder lets the mesh factory see a
  // cluster with a proxy.
  SoftCluster cluster;
  cluster.particles.resize(body.particles.size());
  // Numbers the particles 0, 1, 2 and so on, which gives the ascending order that the binary
  // searches over cluster lists need.
  std::iota(cluster.particles.begin(), cluster.particles.end(), 0u);
  cluster.proxy = RigidBodyHandle{0, 0};
  cluster.shape_matching = 1;
  body.clusters.clear();
  body.clusters.push_back(std::move(cluster));
  // Each particle belongs to exactly one cluster at this point.
  body.particle_cluster_counts.assign(body.particles.size(), 1u);
  // A setting of 1 makes the mesh solid in any case and 0 never does; any other value makes it
  // solid only if the mesh is closed.
  const auto solid = [&](CollisionMesh& m) { m.solid = description.solid == 1 || (description.solid != 0 && m.closed); };
  std::vector<std::optional<CollisionMesh>> meshes;
  bool own_surface = true;
  if (const auto& own = description.collision_mesh) {
    auto made = make_collision_mesh(body, 0, own->binding, own->vertices, own->faces);
    if (!made) {
      const CollisionMeshError& e = made.error();
      return fw::unexpected(SoftBodyDescriptionError{"collision_mesh", e.vertex, static_cast<double>(e.particle),
                                                     "a mesh cluster 0 can bind (" + to_string(e) + ")"});
    }
    made->collider_requested = description.deformable_collider.has_value() && own->collider;
    // A supplied mesh that takes the collider replaces the body's own surface. If it asks for
    // none, the own surface is added as a second mesh.
    own_surface = !made->collider_requested;
    solid(*made);
    meshes.emplace_back(std::move(made).value());
  }
  if (own_surface && !body.surface_triangles.empty()) {
    const bool collider = description.deformable_collider.has_value();
    CollisionMesh mesh = description.surface_selection
                             ? CollisionMesh::from_surface_selection(body, *description.surface_selection, false, collider)
                             : CollisionMesh::from_own_surface(body, false, collider);
    solid(mesh);
    meshes.emplace_back(std::move(mesh));
  }
  // The stored indices must equal the mesh's place in the vector, since a collider refers to its
  // mesh by body, cluster and slot.
  for (std::uint32_t slot = 0; slot < meshes.size(); ++slot) {
    meshes[slot]->cluster_index = 0;
    meshes[slot]->mesh_index = slot;
  }
  body.clusters[0].meshes = std::move(meshes);

  // The handle is needed by the proxy before the body is stored.
  const SoftBodyHandle h = bodies.insert(SoftBody{});
  const RigidBodyHandle proxy = rigid_bodies.insert_cluster_proxy(cluster_proxy_description(body), body.user_data, h, 0);
  if (bodies.get(h) == nullptr || rigid_bodies.get(proxy) == nullptr) fw::fatal("No element at index()");
  body.clusters[0].proxy = proxy;
  body.root_proxy = proxy;
  body.collider_sync_pending = 1;

  // `body` has been moved from after this line; read and write only `stored`.
  SoftBody& stored = bodies.index_mut(h) = std::move(body);
  // The proxy stands on the particles before any collider hangs on it.
  stored.write_cluster_proxies(rigid_bodies);
  if (description.deformable_collider) {
    // Read after write_cluster_proxies, so the colliders are placed relative to the particles'
    // centre and not to the proxy's initial pose.
    const Isometry frame = rigid_bodies.index(proxy).position;
    for (auto& slot : stored.clusters[0].meshes) {
      if (!slot || !slot->collider_requested) continue;
      // If no collider comes back, the mesh stays in its slot and only its request is cleared; the
      // insertion still succeeds.
      const std::optional<ColliderHandle> c =
          colliders.insert_deformable(*description.deformable_collider, h, *slot, proxy, frame, stored, rigid_bodies);
      if (c)
        slot->collider = *c;
      else
        slot->collider_requested = false;
    }
  }
  modified.push_back(h);
  check_invariants(h, rigid_bodies, colliders);
  return h;
}

std::optional<SoftBody> SoftBodySet::remove(SoftBodyHandle h, IslandManager* islands, RigidBodySet& rigid_bodies,
                                            ColliderSet& colliders, ImpulseJointSet* impulse_joints,
                                            MultibodyJointSet* multibody_joints) {
  // Hands the body to the caller by value. A handle that names nothing returns here with no other
  // set touched.
  std::optional<SoftBody> body = bodies.remove(h);
  if (!body) return std::nullopt;
  if (islands != nullptr) {
    const SoftBodyHandle gone[] = {h};
    // The handle goes in as a list of removed bodies, while the proxies still exist in the rigid
    // body set.
    islands->apply_soft_body_changes(rigid_bodies, *this, gone);
  }
  // Marked only if the body had attachments, as otherwise the index held nothing of it.
  if (!body->attachments.empty()) attachment_index_dirty = 1;
  // The body is already out of the set, so removing a proxy finds no
  // cluster to release: each proxy goes with its colliders and joints.
  for (const SoftCluster& c : body->clusters)
    if (c.present())
      (void)rigid_bodies.remove(c.proxy, islands, colliders, impulse_joints, multibody_joints, nullptr, true);
  return body;
}

}  // namespace kelvo::physics
