// The glue the physics step calls around its stages to keep soft bodies,
// their cluster proxies and their deformable colliders consistent: the
// pre-step sync before the user changes, the position snapshots, the
// tear pass after the substeps (cracks, splits, tear events), and the
// end-of-step sync (soft pre-step, proxies, colliders).

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/dynamics/integration_parameters.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "kelvo/physics/narrow_phase/event_handler.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/geometry/deformable_collider.hpp"
#include "kelvo/physics/soft/soft_body_lookups.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "kelvo/physics/soft/soft_body_volume.hpp"

namespace kelvo::physics {

namespace {

using geometry::Polyline;
using geometry::TriMesh;

// A deformable collider's pose or shape followed its particles: the broad
// phase refreshes the leaf, but unlike a user's move it wakes nothing (a
// resting soft body must be able to fall asleep).
constexpr std::uint32_t POSE_OR_SHAPE_CHANGED = collider_changes::DEFORMABLE_CHANGED;

// Vertices written into a collider's shape; kept between calls so that
// the per-step sync allocates nothing once it has grown.
std::vector<geometry::Point3>& vertex_scratch() {
  thread_local std::vector<geometry::Point3> scratch;
  return scratch;
}

// The live proxy's pose, or the identity for a proxy that is gone.
Isometry proxy_pose(const RigidBodySet& bodies, RigidBodyHandle proxy) {
  const RigidBody* b = bodies.get(proxy);
  return b != nullptr ? b->position : Isometry::identity();
}

Isometry world_pose(const Collider& c, const Isometry& proxy) {
  return c.parent ? proxy * c.parent->pose_wrt_parent : proxy;
}

// Writes the collider's own copy of its shape from the mesh.
void write_vertices(Collider& c, const CollisionMesh& mesh, const SoftBody& body) {
  geometry::Shape& shape = c.shape.make_mut();
  if (TriMesh* t = shape.as_mut<TriMesh>())
    sync_deformable_trimesh_vertices(*t, mesh, c.position, body, vertex_scratch());
  else if (Polyline* p = shape.as_mut<Polyline>())
    sync_deformable_polyline_vertices(*p, mesh, c.position, body, vertex_scratch());
}

void zero_motion(SoftBody& body) {
  for (SoftParticle& p : body.particles) {
    p.velocity = Vec3{};
    p.external_force = Vec3{};
    p.kinematic = 0;
  }
}


// Places every live collider of one cluster's meshes on the proxy pose and
// writes (or, with `rebuild`, rebuilds) its shape; with `changed` each
// collider is listed there too.
void sync_cluster_colliders(const SoftBody& body, const SoftCluster& cluster, const Isometry& proxy,
                            ColliderSet& colliders, bool rebuild, std::vector<ColliderHandle>* changed) {
  for (const auto& slot : cluster.meshes) {
    if (!slot) continue;
    Collider* c = colliders.get_mut_internal(slot->collider);
    if (c == nullptr) continue;
    colliders.modified_mut().push_unflagged(slot->collider, *c);
    c->position = world_pose(*c, proxy);
    c->changes |= POSE_OR_SHAPE_CHANGED;
    if (changed != nullptr) changed->push_back(slot->collider);
    if (!rebuild) {
      write_vertices(*c, *slot, body);
      continue;
    }
    std::vector<geometry::Point3> local;
    collider_local_vertices(0, slot->vertex_count(), *slot, c->position, body, local);
    if (std::optional<geometry::SharedShape> shape =
            rebuild_deformable_collider_shape(*c->shape, std::move(local), *slot)) {
      c->shape = std::move(*shape);
    } else if (c->enabled != ColliderEnabled::Disabled) {
      // A mesh that no longer makes a shape keeps its place; its collider
      // stops taking part.
      c->enabled = ColliderEnabled::Disabled;
      c->changes |= collider_changes::ENABLED_STATE_CHANGED;
    }
  }
}

}  // namespace

void SoftBody::sync_deformable_colliders(RigidBodySet& bodies, ColliderSet& colliders, bool rebuild) {
  for (const SoftCluster& cluster : clusters)
    if (!cluster.proxy.is_invalid())
      sync_cluster_colliders(*this, cluster, proxy_pose(bodies, cluster.proxy), colliders, rebuild, nullptr);
}

void SoftBodySet::pre_step_sync(RigidBodySet& rigid_bodies, ColliderSet& colliders, const IntegrationParameters& params,
                                std::vector<SoftBodyHandle>& non_finite) {
  // 1. The collider's shape tells whether its mesh counts as solid.
  bodies.for_each_mut([&](SoftBodyHandle, SoftBody& body) {
    for (SoftCluster& cluster : body.clusters)
      for (auto& slot : cluster.meshes) {
        if (!slot) continue;
        const Collider* c = colliders.get(slot->collider);
        if (c == nullptr) continue;
        const TriMesh* t = c->shape->as<TriMesh>();
        slot->solid = t != nullptr && (t->flags() & geometry::TriMeshFlags::ORIENTED) != 0;
      }
  });

  // 2. Bodies with something to react to, in slot order.
  sync_handles_.clear();
  bodies.for_each([&](SoftBodyHandle h, const SoftBody& body) {
    if (body.changed != 0 || body.collider_sync_pending != 0 || body.attachments_changed == 1)
      sync_handles_.push_back(h);
  });
  bool attachment_changed = false;
  for (const SoftBodyHandle h : sync_handles_) {
    SoftBody& body = bodies.index_mut(h);
    if (std::exchange(body.changed, 0) != 0) {
      if (body.enabled != 0 && !has_finite_state(body)) {
        zero_motion(body);
        body.enabled = 0;
        non_finite.push_back(h);
      }
      if (RigidBody* root = rigid_bodies.get_mut_internal(body.root_proxy)) {
        rigid_bodies.push_modified(body.root_proxy, *root);
        const bool enabled = body.enabled != 0;
        if (root->enabled != enabled) {
          if (enabled)
            root->changes = body_changes::ALL;
          else
            root->changes |= body_changes::ENABLED_CHANGED;
          root->enabled = enabled;
        }
        if (enabled) root->wake_up();
      }
    }
    if (std::exchange(body.collider_sync_pending, 0) != 0 && body.enabled != 0) {
      body.sync_deformable_colliders(rigid_bodies, colliders, false);
      for (SoftCluster& cluster : body.clusters)
        for (auto& slot : cluster.meshes)
          if (slot) slot->memory_word = MEMORY_WORD_RESET;
    }
    if (body.enabled != 0 && params.soft_bodies.recovery.authored_velocity_margin) {
      const float margin = largest_particle_speed(body) * params.dt;
      if (margin > 0.f)
        for (const SoftCluster& cluster : body.clusters) {
          RigidBody* proxy = rigid_bodies.get_mut_internal(cluster.proxy);
          if (proxy == nullptr) continue;
          proxy->soft_prediction_distance = std::max(proxy->soft_prediction_distance, margin);
          for (const auto& slot : cluster.meshes)
            if (slot)
              if (Collider* c = colliders.get_mut_internal(slot->collider))
                colliders.modified_mut().push_unflagged(slot->collider, *c);
        }
    }
    if (std::exchange(body.attachments_changed, 0) != 0) {
      modified.push_back(h);
      attachment_changed = true;
    }
  }

  // 3.
  if (attachment_changed || attachment_index_dirty != 0) rebuild_attachment_index();
}

std::size_t SoftBodySet::end_step_sync(RigidBodySet& rigid_bodies, ColliderSet& colliders,
                                       const IntegrationParameters& params, float dt,
                                       std::vector<SoftBodyHandle>& non_finite,
                                       std::vector<ColliderHandle>& changed_colliders) {
  // 1–2. Every body's pre-step, told whether its root proxy is at rest.
  sync_inactive_.clear();
  bodies.for_each([&](SoftBodyHandle h, const SoftBody& body) {
    const RigidBody* root = rigid_bodies.get(body.root_proxy);
    sync_inactive_.emplace_back(h, root == nullptr || root->sleeping || !root->enabled);
  });
  sync_requests_.clear();
  for (const auto& [h, inactive] : sync_inactive_)
    sync_requests_.push_back(bodies.index_mut(h).pre_step(inactive, params, dt));

  // 3.
  std::size_t synced = 0;
  for (std::size_t i = 0; i < sync_inactive_.size(); ++i) {
    const SoftPreStepRequest& r = sync_requests_[i];
    if (r.present == 0) continue;
    const SoftBodyHandle h = sync_inactive_[i].first;
    SoftBody& body = bodies.index_mut(h);
    if (!r.finite) {
      zero_motion(body);
      body.enabled = 0;
      if (RigidBody* root = rigid_bodies.get_mut_internal(body.root_proxy)) {
        rigid_bodies.push_modified(body.root_proxy, *root);
        if (root->enabled) {
          root->changes |= body_changes::ENABLED_CHANGED;
          root->enabled = false;
        }
      }
      non_finite.push_back(h);
      continue;
    }
    RigidBody* root = rigid_bodies.get_mut_internal(body.root_proxy);
    if (root == nullptr) continue;
    root->soft_extra_substeps = r.extra_substeps;
    root->soft_static_extra_substeps = body.settings.static_extra_substeps;
    body.write_cluster_proxies(rigid_bodies);
    ++synced;
    for (const SoftCluster& cluster : body.clusters) {
      if (cluster.proxy.is_invalid()) continue;
      const Isometry pose = proxy_pose(rigid_bodies, cluster.proxy);
      sync_cluster_colliders(body, cluster, pose, colliders, false, &changed_colliders);
      RigidBody* proxy = rigid_bodies.get_mut_internal(cluster.proxy);
      if (proxy == nullptr) continue;
      proxy->soft_prediction_distance = r.displacement;
      // Colliders the user hung on the proxy follow it like any body's.
      for (const ColliderHandle ch : proxy->colliders) {
        Collider* c = colliders.get_mut_internal(ch);
        if (c == nullptr) continue;
        colliders.modified_mut().push_unflagged(ch, *c);
        if (c->parent && !c->is_deformable()) {
          c->position = pose * c->parent->pose_wrt_parent;
          changed_colliders.push_back(ch);
        }
      }
    }
  }
  check_invariants(rigid_bodies, colliders);
  return synced;
}

void SoftBodySet::refresh_position_snapshots() {
  bodies.for_each_mut([](SoftBodyHandle, SoftBody& body) {
    for (SoftCluster& cluster : body.clusters)
      for (auto& slot : cluster.meshes)
        if (slot) slot->refresh_position_snapshot(body.particles);
  });
}

std::optional<SoftTearEvent> SoftBodySet::step_sync(SoftBodyHandle h, const PendingTears& tears,
                                                    RigidBodySet& rigid_bodies, ColliderSet& colliders,
                                                    ImpulseJointSet& joints) {
  SoftBody* body = bodies.get_mut(h);
  if (body == nullptr) return std::nullopt;
  SoftTearEvent event;
  event.body = h;
  if (!body->propagate_cracks(tears.edges, tears.cells, event)) return std::nullopt;

  // Seeds: the copies, then every other particle the cuts named.
  std::vector<std::uint32_t> flat;
  for (const auto& e : event.torn_edges) flat.insert(flat.end(), e.begin(), e.end());
  for (const auto& t : event.cracked_tetrahedra) flat.insert(flat.end(), t.begin(), t.end());
  for (const auto& e : event.removed_edges) flat.insert(flat.end(), e.begin(), e.end());
  const std::vector<std::array<std::uint32_t, 2>> seeds = merge_crack_pairs(event.particle_copies, flat);
  std::vector<ProxyPoseRecord> proxy_poses;
  const bool clusters_split = split_torn_clusters(h, seeds, rigid_bodies, colliders, joints, event, proxy_poses);
  const std::vector<SoftBodyHandle> created =
      split_torn_bodies(h, seeds, rigid_bodies, colliders, joints, event, proxy_poses);
  const bool split = clusters_split || !created.empty();

  std::vector<SoftBodyHandle> touched{h};
  touched.insert(touched.end(), created.begin(), created.end());
  for (const SoftBodyHandle b : touched) {
    SoftBody& s = bodies.index_mut(b);
    if (split) s.write_cluster_proxies(rigid_bodies);
    s.sync_deformable_colliders(rigid_bodies, colliders, true);
  }
  if (split) {
    // Colliders and joints on moved or new proxies keep their world
    // placement.
    std::vector<std::pair<RigidBodyHandle, Isometry>> moved;
    for (const ProxyPoseRecord& r : proxy_poses)
      if (rigid_bodies.contains(r.body)) moved.emplace_back(r.body, r.pose);
    rebase_moved_body_attachments(moved, rigid_bodies, colliders, &joints);
  }
  for (const SoftBodyHandle b : touched) {
    const RigidBodyHandle root = bodies.index(b).root_proxy;
    if (RigidBody* r = rigid_bodies.get_mut_internal(root)) {
      rigid_bodies.push_modified(root, *r);
      r->wake_up();
    }
  }
  return event;
}

std::size_t SoftBodySet::post_solve_sync(RigidBodySet& rigid_bodies, ColliderSet& colliders, ImpulseJointSet& joints,
                                         EventHandler* events) {
  // The flag tells of this step's splits only.
  bodies_split = false;
  sync_handles_.clear();
  bodies.for_each([&](SoftBodyHandle h, const SoftBody& body) {
    if (body.tear_pending == 1) sync_handles_.push_back(h);
  });
  if (sync_handles_.empty()) return 0;
  // Splits insert bodies: the handles are copied before the first one.
  const std::vector<SoftBodyHandle> torn = sync_handles_;
  std::vector<SoftTearEvent> kept;
  for (const SoftBodyHandle h : torn) {
    const PendingTears tears = bodies.index_mut(h).take_pending_tears();
    if (std::optional<SoftTearEvent> e = step_sync(h, tears, rigid_bodies, colliders, joints))
      kept.push_back(std::move(*e));
  }
  check_invariants(rigid_bodies, colliders);
  if (events != nullptr)
    for (const SoftTearEvent& e : kept) events->handle_soft_body_tear_event(*this, e);
  return kept.size();
}

}  // namespace kelvo::physics
