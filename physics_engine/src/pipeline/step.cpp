// One physics step: quarantine, the soft pre-step sync, user changes,
// joint and soft-body changes, collision detection, islands and sleep, the
// island solve, the write-back of the solved poses into bodies, colliders
// and the broad phase, and the end-of-step soft sync.

#include <algorithm>
#include <cmath>
#include <optional>

#include "kelvo/physics/dynamics/island_manager/island_context.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/pipeline/physics_pipeline.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

namespace {

// One NaN or infinite component fails the whole pose. Length is not checked, so a finite
// quaternion that is not normalised passes.
bool finite_pose(const Isometry& p) {
  const Quat q = p.rotation;
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w) &&
         geometry::is_finite(p.translation);
}

// Needed besides finite_pose, since a finite pose can still give an infinite box: a centre at 3e38
// plus a half extent of 1e38 exceeds the float maximum of about 3.4e38.
bool finite_box(const Aabb& b) { return geometry::is_finite(b.mins) && geometry::is_finite(b.maxs); }

}  // namespace

// Velocities and forces are zeroed even on a body that is already disabled. The rest runs once per
// body, so one that is already disabled is not reported again. The handle must be in the set's
// modified list, or the flag set here would not be met by the next pass over user changes.
void PhysicsPipeline::quarantine_body(RigidBodyHandle h, RigidBody& b) {
  b.linvel = b.angvel = b.force = b.torque = b.user_force = b.user_torque = Vec3{};
  if (!b.enabled) return;
  b.changes |= body_changes::ENABLED_CHANGED;
  b.enabled = false;
  quarantined_bodies.push_back(h);
}

// Follows the same rule as quarantine_body: the early return avoids a second report, and the
// caller sees to it that the handle is in the modified list.
void PhysicsPipeline::quarantine_collider(ColliderHandle h, Collider& c) {
  if (!c.is_enabled()) return;
  c.enabled = ColliderEnabled::Disabled;
  c.changes |= collider_changes::ENABLED_STATE_CHANGED;
  quarantined_colliders.push_back(h);
}

// Works in stages: the loop moves poses and collects boxes and failures, then the failures are
// quarantined, and the tree leaves are updated last. Only active bodies are visited, so a sleeping
// body keeps its pose and its leaves. The params decide how far the boxes predict, which is why
// the caller picks them per substep.
void PhysicsPipeline::write_back(const IntegrationParameters& params, IslandManager& islands,
                                 BroadPhaseBvh& broad_phase, RigidBodySet& bodies, ColliderSet& colliders) {
  aabb_updates_.clear();
  for (const RigidBodyHandle h : islands.active_bodies()) {
    RigidBody* b = bodies.get_mut_internal(h);
    if (b == nullptr) continue;
    if (!finite_pose(b->next_position)) {
      // The body keeps its old position, and its colliders are not moved, because the loop goes on
      // before anything is written.
      non_finite_bodies_.emplace_back(h, b->position);
      continue;
    }
    b->position = b->next_position;
    // A cluster proxy takes its new pose and world mass like the others, but its colliders are not
    // moved from here.
    if (b->kind != RigidBodyKind::ClusterProxy) {
      for (const ColliderHandle ch : b->colliders) {
        Collider* c = colliders.get_mut_internal(ch);
        if (c == nullptr || !c->parent) continue;
        // The pose is written before the enabled test, so a disabled collider still follows its
        // body and is in the right place when it is enabled again. Only its box is skipped.
        c->position = b->position * c->parent->pose_wrt_parent;
        if (!c->is_enabled()) continue;
        const Aabb box = c->compute_broad_phase_aabb(params, bodies);
        if (finite_box(box))
          aabb_updates_.emplace_back(ch, box);
        else
          non_finite_colliders_.push_back(ch);
      }
    }
    b->update_world_mass();
  }
  // Late quarantine: the solver produced a non-finite pose or box.
  for (const auto& [h, pose] : non_finite_bodies_) {
    RigidBody* b = bodies.get_mut_internal(h);
    if (b == nullptr) continue;
    // The handle is queued before quarantine_body sets the change flag. The step has already given
    // its own lists back by now, so this change is handled in the next step.
    bodies.modified_mut().push_unflagged(h, *b);
    // Return to the pose recorded before the failed substep, so that the bad next_position does
    // not stay in the body.
    if (finite_pose(pose))
      b->position = b->next_position = pose;
    else if (finite_pose(b->position))
      b->next_position = b->position;
    quarantine_body(h, *b);
  }
  // These colliders have a finite pose but no usable box, so no leaf update was queued for them.
  // Once disabled and listed as modified, they enter broad_phase_removed_ in the next step.
  for (const ColliderHandle h : non_finite_colliders_) {
    Collider* c = colliders.get_mut_internal(h);
    if (c == nullptr) continue;
    colliders.modified_mut().push_unflagged(h, *c);
    quarantine_collider(h, *c);
  }
  non_finite_bodies_.clear();
  non_finite_colliders_.clear();
  // The detection pass before this substep may have taken the tree out, and the leaf updates below
  // write into it.
  install_pending_bvh(broad_phase);
  for (const auto& [h, box] : aabb_updates_) broad_phase.update_collider_leaf(params, h, box);
}

// Returns the length of the next substep and updates remaining_substeps through the reference; a
// value of 0 makes this substep the last. With max_ccd_substeps at 0 or 1 the count starts at 1,
// so a single substep covers the whole dt.
float PhysicsPipeline::substep_length(const IntegrationParameters& params, float remaining,
                                      std::size_t& remaining_substeps, IslandManager& islands, RigidBodySet& bodies,
                                      const ColliderSet& colliders, BroadPhaseBvh& broad_phase,
                                      const NarrowPhase& narrow_phase, CcdSolver& ccd, const PhysicsHooks& hooks) {
  // The last permitted substep takes all the time that is left, so the substeps add up to dt
  // however the earlier ones were cut.
  if (params.max_ccd_substeps == 0 || remaining_substeps == 1) {
    remaining_substeps = 0;
    return remaining;
  }
  const bool fast = ccd.mark_fast_bodies(islands, bodies, remaining, true);
  install_pending_bvh(broad_phase);
  std::pair<bool, float> impact{false, remaining};
  // The search for an impact runs only when some body is fast. Without an impact the length is
  // chosen from an empty optional, not from a made-up time.
  if (fast)
    impact = ccd.earliest_impact(remaining, params, islands, bodies, colliders, broad_phase.tree(),
                                   narrow_phase.query_dispatcher(), hooks);
  return ccd_substep_length(remaining, remaining_substeps, impact.first ? std::optional<float>(impact.second) : std::nullopt,
                            params.min_ccd_dt);
}

PhysicsResult PhysicsPipeline::step(Vec3 gravity, const IntegrationParameters& params, IslandManager& islands,
                                    BroadPhaseBvh& broad_phase, NarrowPhase& narrow_phase, RigidBodySet& bodies,
                                    ColliderSet& colliders, ImpulseJointSet& impulse_joints,
                                    MultibodyJointSet& multibody_joints, SoftBodySet& soft_bodies,
                                    CcdSolver& ccd, const PhysicsHooks& hooks, EventHandler& events) {
  // Parameters and gravity are checked before any state changes, so a rejected step leaves the
  // world and the lists from the last step as they were.
  if (PhysicsResult ok = params.validate(); !ok) return ok;
  for (int k = 0; k < 3; ++k)
    if (PhysicsResult ok = check_finite("gravity", gravity[k]); !ok) return ok;

  if (counters_enabled) counters = {};
  quarantined_bodies.clear();
  quarantined_colliders.clear();
  quarantined_soft_bodies.clear();

  islands.wake_joint_bodies(bodies, &impulse_joints, &multibody_joints);

  // Body quarantine: non-finite poses or velocities never reach the solver.
  for (const RigidBodyHandle h : bodies.modified().handles()) {
    // Only bodies in the modified list are checked here. A bad pose coming from the solver is
    // caught in write_back instead.
    RigidBody* b = bodies.get_mut_internal(h);
    if (b == nullptr || !b->enabled) continue;
    const bool pos_ok = finite_pose(b->position);
    const bool next_ok = finite_pose(b->next_position);
    const bool vel_ok = geometry::is_finite(b->linvel) && geometry::is_finite(b->angvel);
    if (pos_ok && next_ok && vel_ok) continue;
    // If just one of the two poses is finite, it replaces the other. If both are bad they stay as
    // they are, and the body is still disabled.
    if (pos_ok && !next_ok) b->next_position = b->position;
    if (!pos_ok && next_ok) b->position = b->next_position;
    quarantine_body(h, *b);
  }
  // Collider quarantine.
  for (const ColliderHandle h : colliders.modified().handles()) {
    Collider* c = colliders.get_mut_internal(h);
    if (c == nullptr || !c->is_enabled()) continue;
    // The pose relative to the parent is checked as well, because write_back multiplies it into
    // the world pose and would spread a NaN from there.
    const bool ok = finite_pose(c->position) && finite_box(c->compute_aabb()) &&
                    (!c->parent || finite_pose(c->parent->pose_wrt_parent));
    if (!ok) quarantine_collider(h, *c);
  }
  // Before the collider list is taken, so that colliders it marks are
  // handled in this step.
  soft_bodies.pre_step_sync(bodies, colliders, params, quarantined_soft_bodies);

  // User changes.
  modified_colliders_ = colliders.modified_mut().take();
  removed_colliders_ = colliders.take_removed();
  // Collider changes are applied before the body list is taken, so a body that gets marked on the
  // way is still handled in this step.
  apply_collider_user_changes(bodies, colliders, modified_colliders_);
  modified_bodies_ = bodies.modified_mut().take();
  apply_rigid_body_user_changes(&islands, bodies, colliders, &impulse_joints, &multibody_joints, modified_bodies_,
                                modified_colliders_);
  broad_phase_removed_.assign(removed_colliders_.begin(), removed_colliders_.end());
  // The scan runs after both kinds of change have been applied, so it also finds colliders that
  // were disabled by them.
  for (const ColliderHandle h : modified_colliders_)
    if (const Collider* c = colliders.get(h); c != nullptr && !c->is_enabled()) broad_phase_removed_.push_back(h);

  // Results cached by the CCD solver may describe shapes or poses that the user has just changed,
  // so one entry in any of the three lists is enough to drop them.
  if (!modified_colliders_.empty() || !removed_colliders_.empty() || !modified_bodies_.empty()) ccd.discard_cache();

  islands.apply_joint_changes(bodies, &impulse_joints, &multibody_joints);
  if (!soft_bodies.modified.empty()) {
    islands.apply_soft_body_changes(bodies, soft_bodies, soft_bodies.modified);
    soft_bodies.modified.clear();
  }
  soft_bodies.refresh_position_snapshots();
  multibody_joints.sync_link_poses(bodies);

  // A world without soft bodies has no soft pair and no deformable
  // collider: the narrow phase then asks no soft contact service at all.
  SoftContactDriver soft_contacts(soft_bodies, bodies, params, soft_pass_scratch);
  SoftContactServices* soft = soft_bodies.len() > 0 ? &soft_contacts : nullptr;
  detect_collisions(params, &islands, broad_phase, narrow_phase, bodies, colliders, &impulse_joints,
                    &multibody_joints, modified_colliders_, broad_phase_removed_, hooks, events, true, soft);
  // The lists are empty from here on. Whatever is marked later in the step, such as a late
  // quarantine, waits in the sets for the next one.
  finish_user_change_lists(bodies, colliders);

  // With no time to advance, the step ends after detection. The solver graph is still refreshed,
  // and the soft-body count is added here because the code at the end of the step is not reached.
  if (params.dt <= 0.f) {
    narrow_phase.refresh_solver_graph(islands, bodies, colliders, &multibody_joints);
    soft_totals.non_finite += quarantined_soft_bodies.size();
    return {};
  }

  float remaining = params.dt;
  // The minimum of 1 lets the loop run once even when CCD is switched off with 0.
  std::size_t remaining_substeps = std::max<std::size_t>(params.max_ccd_substeps, 1);
  IntegrationParameters work = params;
  std::size_t ccd_substeps = 0;
  float last_h = params.dt;
  while (remaining_substeps > 0) {
    const float h = substep_length(params, remaining, remaining_substeps, islands, bodies, colliders, broad_phase,
                                   narrow_phase, ccd, hooks);
    // Computed before the solve but stored in remaining only at the end of the loop. The solver
    // and the CCD pass see the substep length through work.dt, while params keeps the full dt.
    const float leftover = remaining - h;
    work.dt = h;
    // A substep of length zero gives kinematic bodies zero velocity instead of dividing by zero.
    const float inv_h = h == 0.f ? 0.f : 1.f / h;
    counters.substeps += 1;

    for (const RigidBodyHandle bh : islands.active_bodies()) {
      RigidBody* b = bodies.get_mut_internal(bh);
      if (b == nullptr || b->kind != RigidBodyKind::KinematicPositionBased) continue;
      // A body moved by position gets the velocity that covers its pose change within this
      // substep: 0.1 units over an h of 0.02 gives 5 units per second.
      const auto [lin, ang] = b->pose_change_velocity();
      b->linvel = lin * inv_h;
      b->angvel = ang * inv_h;
    }

    const IslandContext ctx{&colliders, &narrow_phase, &impulse_joints, &multibody_joints, &soft_bodies};
    // Splitting comes before the sleep pass, so that sleep is judged on the islands as they are
    // now connected.
    islands.split_local(bodies, ctx, params.length_unit);
    islands.split_global(bodies);

    for (const RigidBodyHandle bh : islands.active_bodies()) {
      RigidBody* b = bodies.get_mut_internal(bh);
      if (b == nullptr) continue;
      Vec3 f;
      for (int k = 0; k < 3; ++k) {
        // Gravity is an acceleration, so it is multiplied by the mass, taken per axis as the
        // inverse of im. For gravity -9.81, scale 1 and im 0.5 the force is -19.62. An axis with
        // zero inverse mass gets no gravity instead of an infinite force, but the user force is
        // still added.
        const float im = b->effective_inv_mass[k];
        f[k] = gravity[k] * b->gravity_scale * (std::fabs(im) <= 1e-20f ? 0.f : 1.f / im) + b->user_force[k];
      }
      b->force = f;
      b->torque = b->user_torque;
    }
    NarrowPhase* np = &narrow_phase;
    // The pass returns the bodies to wake, and they are woken once it has finished, so the islands
    // are not changed by wake_up while it goes through them.
    const std::vector<RigidBodyHandle> to_wake = islands.sleep_pass(
        bodies, ctx, params.length_unit, h, [np](ColliderHandle c) { np->forget_collider_contacts(c); });
    for (const RigidBodyHandle w : to_wake) islands.wake_up(bodies, w, true);
    // Bodies asking for extra substeps or iterations form runs of the
    // island (possibly reordering it) before the solver graph is refreshed.
    islands.build_substep_groups(bodies, ctx);

    narrow_phase.refresh_solver_graph(islands, bodies, colliders, &multibody_joints);
    // A pipeline starts with no joint selection of its own, while the
    // joint set may still hold the cache of another pipeline that stepped
    // it: without this, its first solve would run with no active joints.
    if (!joints_initialised) {
      impulse_joints.selection_valid = false;
      joints_initialised = true;
    }

    // Where the multibodies' joints stand before this substep moves them.
    multibody_joints.remember_substep_start();
    // Whether a body needs CCD: the solver knows when it ran.
    std::optional<bool> ccd_needed;
    if (islands.awake_island()) {
      impulse_joints.select_active_joints(islands, bodies, active_joints_);
      const IslandJoints joints{&impulse_joints, active_joints_, &multibody_joints, islands.version(),
                                impulse_joints.change_count};
      solver_.set_counting(counters_enabled);
      ccd_needed = solver_.solve(work, islands.active_bodies(), islands.substep_groups(),
                                 multibody_joints.connectivity_graph().edge_count() > 0, bodies, narrow_phase, joints,
                                 IslandSoftBodies{&soft_bodies, gravity, &colliders});
      // Link bodies were not judged by the solver: the step judges all.
      if (solver_.outcome() == 2) ccd_needed.reset();
      if (counters_enabled) {
        counters.interactions += solver_.interaction_count();
        counters.solver_contacts += solver_.solver_contact_count();
      }
    }
    narrow_phase.emit_contact_force_events(h, bodies, colliders, events);

    if (params.max_ccd_substeps != 0) {
      const bool fast = ccd_needed ? *ccd_needed : ccd.mark_fast_bodies(islands, bodies, h, false);
      if (fast) {
        ccd_substeps += 1;
        install_pending_bvh(broad_phase);
        // Runs while the solved poses still wait in next_position, so that write_back below copies
        // the motion as CCD has cut it.
        ccd.solve(work, islands, bodies, colliders, soft_bodies, broad_phase.tree(), narrow_phase.query_dispatcher(),
                  hooks, events);
        // A clamped link takes its whole articulation back along the
        // substep's motion, joints included.
        for (const ImpactRecord& r : ccd.last_impacts()) multibody_joints.clamp_link_motion(r.body, r.time_of_impact);
        multibody_joints.apply_link_clamps(bodies);
      }
    }

    // Boxes of an intermediate substep predict over the substep only.
    const bool more = remaining_substeps > 0;
    // The last substep uses params, so its boxes predict over the full dt of a step.
    write_back(more ? work : params, islands, broad_phase, bodies, colliders);
    // The next substep needs contacts at the poses just written. After the last one this is
    // skipped, since the next call to step detects collisions before it solves.
    if (more) {
      soft_bodies.refresh_position_snapshots();
      SoftContactDriver substep_soft_contacts(soft_bodies, bodies, work, soft_pass_scratch);
      detect_collisions(work, &islands, broad_phase, narrow_phase, bodies, colliders, &impulse_joints,
                        &multibody_joints, {}, {}, hooks, events, false,
                        soft_bodies.len() > 0 ? &substep_soft_contacts : nullptr);
    }
    remaining = leftover;
    last_h = h;
  }
  if (ccd_substeps > 0) counters.ccd_substeps = counters.substeps;

  // Soft bodies are synchronised once per step, after all the substeps, and last_h tells them how
  // long the last one was.
  soft_totals.tear_events += soft_bodies.post_solve_sync(bodies, colliders, impulse_joints, &events);
  soft_aabb_refresh.clear();
  soft_totals.bodies_synced +=
      soft_bodies.end_step_sync(bodies, colliders, params, last_h, quarantined_soft_bodies, soft_aabb_refresh);
  soft_totals.non_finite += quarantined_soft_bodies.size();
  if (!soft_aabb_refresh.empty()) {
    install_pending_bvh(broad_phase);
    for (const ColliderHandle ch : soft_aabb_refresh) {
      const Collider* c = colliders.get(ch);
      // Missing or disabled colliders and infinite boxes are passed over, so no bad box enters the
      // tree. The boxes predict over the full dt, as those of the last write_back do.
      if (c == nullptr || !c->is_enabled()) continue;
      const Aabb box = c->compute_broad_phase_aabb(params, bodies);
      if (!finite_box(box)) continue;
      broad_phase.update_collider_leaf(params, ch, box);
      ++soft_totals.colliders_refreshed;
    }
  }
  return {};
}

}  // namespace kelvo::physics
