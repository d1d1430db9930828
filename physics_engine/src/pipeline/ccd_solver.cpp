// The CCD solver: fast-body marking, the fixed-collider cache, the
// clamping solve with its sensor events, and the earliest impact that
// shortens a substep.

#include "kelvo/physics/pipeline/ccd_solver.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/event_handler.hpp"
#include "kelvo/physics/narrow_phase/physics_hooks.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

// Picks the length of the next substep and counts it off remaining_substeps, which drops to 0 when
// there is no impact or when the short rest is joined on.
float ccd_substep_length(float remaining, std::size_t& remaining_substeps, std::optional<float> impact,
                         float min_ccd_dt) {
  float h = remaining;
  if (impact) {
    // An impact earlier than an even share still takes the share; a later
    // one ends the substep there plus its share of what is left.
    const float n = static_cast<float>(remaining_substeps);
    const float t = *impact;
    // With 0.016 left and 4 substeps the even share is 0.004: an impact at 0.002 gives 0.004, one
    // at 0.008 gives 0.008 + 0.008 / 4 = 0.010.
    h = t < remaining / n ? remaining / n : t + (remaining - t) / n;
    remaining_substeps -= 1;
  } else {
    remaining_substeps = 0;
  }
  // A sliver too short to be worth a substep joins this one.
  if (min_ccd_dt >= remaining - h) {
    h = remaining;
    remaining_substeps = 0;
  }
  return h;
}

// Refreshes ccd_active on the active bodies and tells whether a dynamic one moves fast enough.
// Cluster proxies are switched off; other non-dynamic kinds keep the flag they had and do not
// count in the result. split_ccd_bodies and earliest_impact select bodies by this flag.
bool CcdSolver::mark_fast_bodies(const IslandManager& islands, RigidBodySet& bodies, float dt,
                                 bool include_forces) const {
  bool any = false;
  for (const RigidBodyHandle h : islands.active_bodies()) {
    RigidBody* b = bodies.get_mut_internal(h);
    if (b == nullptr) fw::fatal("No element at index()");
    if (b->kind == RigidBodyKind::ClusterProxy) {
      b->ccd_active = false;
      continue;
    }
    if (b->kind != RigidBodyKind::Dynamic) continue;
    b->ccd_active = include_forces ? b->is_moving_fast(dt, true) : b->is_moving_fast_between_poses(dt);
    any |= b->ccd_active;
  }
  return any;
}

// Caches loosened boxes of the enabled colliders that have no parent body or a fixed one. State
// and margin are stored even when the list overflows, so solve does not try again until the state
// is reset or the margin changes.
void CcdSolver::build_static_list(const ColliderSet& colliders, const RigidBodySet& bodies, float margin) {
  if (!(margin >= 0.f)) fw::fatal("The loosening margin must be non-negative.");
  static_list_.clear();
  static_state_ = StaticState::Listed;
  cached_margin_ = margin;
  for (std::uint32_t i = 0; i < colliders.slot_count(); ++i) {
    const auto found = colliders.get_unknown_gen(i);
    if (!found) continue;
    const Collider& c = *found->second;
    if (!c.is_enabled()) continue;
    const RigidBody* parent = c.parent ? bodies.get(c.parent->handle) : nullptr;
    if (parent != nullptr && parent->kind != RigidBodyKind::Fixed) continue;
    // Tested before the push, so a list of exactly STATIC_LIST_LIMIT entries is still used; one
    // more empties it, and solve gives the sweeps the tree instead.
    if (static_list_.size() == STATIC_LIST_LIMIT) {
      static_list_.clear();
      static_state_ = StaticState::TooMany;
      return;
    }
    static_list_.push_back({found->first, c.compute_aabb().loosened(margin)});
  }
}

void CcdSolver::build_deformable_list(const ColliderSet& colliders, const SoftBodySet& soft_bodies, float margin) {
  deformable_list_.clear();
  soft_bodies.bodies.for_each([&](SoftBodyHandle, const SoftBody& body) {
    for (const SoftCluster& cluster : body.clusters) {
      if (!cluster.present()) continue;
      for (const std::optional<CollisionMesh>& mesh : cluster.meshes) {
        if (!mesh) continue;
        const Collider* c = colliders.get(mesh->collider);
        // A mesh whose collider is gone or disabled must be left out here, because the sweep
        // treats a listed collider it cannot find as fatal.
        if (c == nullptr || !c->is_enabled()) continue;
        deformable_list_.push_back({mesh->collider, c->compute_aabb().loosened(margin)});
      }
    }
  });
}

// Grows the store only when every record is in use; setting record_count_ back to 0 keeps the
// records for reuse. Callers finish with one reference before asking for the next.
ImpactRecord& CcdSolver::next_record() {
  if (record_count_ == records_.size()) records_.emplace_back();
  ImpactRecord& r = records_[record_count_++];
  r.hits.clear();
  return r;
}

// Pulls next_position back to the pose at the impact fraction; a time of 1 means no impact and
// leaves the pose alone. Later sweeps and the sensor test read the shortened pose.
void CcdSolver::clamp(RigidBodySet& bodies, const ImpactRecord& r) const {
  if (!(r.time_of_impact < 1.f)) return;
  RigidBody* b = bodies.get_mut_internal(r.body);
  if (b == nullptr) fw::fatal("No element at index()");
  b->next_position =
      interpolate_pose(b->position, b->next_position, b->local_mass_properties.local_com, r.time_of_impact);
}

// Clamps the marked bodies in two passes, those without full CCD first, and reports sensor
// crossings last, once the end poses are settled.
void CcdSolver::solve(const IntegrationParameters& params, const IslandManager& islands, RigidBodySet& bodies,
                      const ColliderSet& colliders, const SoftBodySet& soft_bodies, const geometry::Bvh& tree,
                      const geometry::QueryDispatcher& dispatcher, const PhysicsHooks& hooks, EventHandler& events) {
  const float margin = params.prediction_distance();
  if (static_state_ == StaticState::NotComputed || margin != cached_margin_)
    build_static_list(colliders, bodies, margin);
  // Soft bodies deform every step: their list is never cached.
  build_deformable_list(colliders, soft_bodies, margin);

  group_a_.clear();
  group_b_.clear();
  // The split appends, so both groups are emptied first. It also stops on a handle with no body,
  // so the loops below dereference get(h) without a test.
  split_ccd_bodies(islands.active_bodies(), bodies, group_a_, group_b_);
  record_count_ = 0;

  SweepContext lists{bodies, colliders, hooks, dispatcher, static_list_, deformable_list_, nullptr,
                     params.allowed_linear_error()};
  // A sweep that has a tree does not read the lists, so this replaces both of them.
  if (static_state_ == StaticState::TooMany) lists.tree = &tree;
  for (const RigidBodyHandle h : group_b_) {
    ImpactRecord& r = next_record();
    sweep_body_first_impact(h, bodies.get(h)->next_position, lists, false, r);
    clamp(bodies, r);
  }
  // Full sweeps see the clamped motion of the bodies above through their
  // `next_position`.
  const SweepContext whole{bodies, colliders, hooks, dispatcher, {}, {}, &tree, params.allowed_linear_error()};
  for (const RigidBodyHandle h : group_a_) {
    ImpactRecord& r = next_record();
    sweep_body_first_impact(h, bodies.get(h)->next_position, whole, false, r);
    clamp(bodies, r);
  }
  sensor_events(bodies, colliders, dispatcher, events);
}

void CcdSolver::sensor_events(const RigidBodySet& bodies, const ColliderSet& colliders,
                              const geometry::QueryDispatcher& dispatcher, EventHandler& events) const {
  auto end_pose = [&](const Collider& c) {
    if (!c.parent) return c.position;
    const RigidBody* b = bodies.get(c.parent->handle);
    return b != nullptr ? b->next_position * c.parent->pose_wrt_parent : c.position;
  };
  for (std::size_t i = 0; i < record_count_; ++i) {
    const ImpactRecord& r = records_[i];
    for (const IntersectionImpact& hit : r.hits) {
      // A hit is recorded against the limit known at that moment, and a later candidate may lower
      // it: a sensor met at 0.7 is dropped once a wall is found at 0.4, because the body stops
      // before reaching the sensor.
      if (!(hit.time_of_impact < r.time_of_impact)) continue;
      const Collider* c1 = colliders.get(hit.swept);
      const Collider* c2 = colliders.get(hit.candidate);
      if (c1 == nullptr || c2 == nullptr) fw::fatal("No element at index()");
      // Pairs kept apart only by their solver groups are recorded as hits too; they involve no
      // sensor and raise no event here.
      if (!c1->sensor && !c2->sensor) continue;
      const geometry::Shape& s1 = c1->shape.get();
      const geometry::Shape& s2 = c2->shape.get();
      // A body that starts or ends inside the sensor gets its events from
      // the narrow phase; only a complete crossing is reported here.
      if (dispatcher.intersection_test(geometry::inv_mul(c1->position, c2->position), s1, s2)) continue;
      if (dispatcher.intersection_test(geometry::inv_mul(end_pose(*c1), end_pose(*c2)), s1, s2)) continue;
      if (((c1->active_events | c2->active_events) & active_events::COLLISION_EVENTS) == 0) continue;
      // The crossing begins and ends within one motion, so Started and Stopped go out together, in
      // that order.
      PairContactEvent e{CollisionEventKind::Started, collision_event_flags::SENSOR, hit.swept, hit.candidate};
      events.handle_collision_event(bodies, colliders, e, nullptr);
      e.kind = CollisionEventKind::Stopped;
      events.handle_collision_event(bodies, colliders, e, nullptr);
    }
  }
}

// Finds the first solid impact of the marked bodies over dt without moving them. The time comes
// back in the unit of dt: with dt 0.016, an earliest fraction of 0.25 gives {true, 0.004} and no
// impact gives {false, 0.016}.
std::pair<bool, float> CcdSolver::earliest_impact(float dt, const IntegrationParameters& params,
                                                  const IslandManager& islands, const RigidBodySet& bodies,
                                                  const ColliderSet& colliders, const geometry::Bvh& tree,
                                                  const geometry::QueryDispatcher& dispatcher,
                                                  const PhysicsHooks& hooks) {
  const SweepContext whole{bodies, colliders, hooks, dispatcher, {}, {}, &tree, params.allowed_linear_error()};
  float earliest = 1.f;
  record_count_ = 0;
  // One record serves all the bodies, since each sweep resets it; records left by solve are given
  // up here.
  ImpactRecord& scratch = next_record();
  for (const RigidBodyHandle h : islands.active_bodies()) {
    const RigidBody* b = bodies.get(h);
    if (b == nullptr) fw::fatal("No element at index()");
    if (!b->ccd_active) continue;
    sweep_body_first_impact(h, b->predict_pose(dt), whole, true, scratch);
    earliest = std::min(earliest, scratch.time_of_impact);
  }
  record_count_ = 0;
  return {earliest < 1.f, dt * earliest};
}

}  // namespace kelvo::physics
