/*
 * Runs collision detection, either as one stage of a full step or as a pass of its own without
 * dynamics. The broad phase fills broad_phase_events, which become pairs added to or removed from
 * the narrow phase, and contacts and intersections are then computed on the resulting pairs. Lists
 * of changed bodies and colliders are taken from the sets before the work, shared through pipeline
 * members, and given back with their flags cleared afterwards. After its broad-phase update,
 * detect_collisions may move the tree into pending_bvh, from where install_pending_bvh must return
 * it before the tree is used again.
 */
#include "fw/core/log.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "kelvo/physics/pipeline/physics_pipeline.hpp"

namespace kelvo::physics {

// A dt of zero means that no time passes, and length_unit is 1. The caller's prediction distance
// is stored unchanged in the normalized field.
IntegrationParameters collision_only_parameters(float prediction_distance) {
  IntegrationParameters p;
  p.contact_softness = {30.f, 10.f};
  p.static_contact_softness = {60.f, 10.f};
  p.num_solver_iterations = 4;
  p.num_internal_pgs_iterations = 1;
  p.num_internal_stabilization_iterations = 1;
  p.max_ccd_substeps = 1;
  p.soft_bodies = SoftBodiesSettings{};
  p.dt = 0.f;
  p.min_ccd_dt = 1.f / 6000.f;
  p.warmstart_coefficient = 1.f;
  p.length_unit = 1.f;
  p.normalized_allowed_linear_error = 0.005f;
  p.normalized_max_corrective_velocity = 3.f;
  p.normalized_prediction_distance = prediction_distance;
  p.normalized_max_linear_velocity = 400.f;
  p.normalized_contact_recycle_distance = 0.05f;
  p.contact_clustering = true;
  p.contact_recycling = true;
  p.friction_in_bias_pass = false;
  p.warmstart_joints = false;
  p.friction_model = FrictionModel::Simplified;
  return p;
}

// Handles whose element has since been removed resolve to null and are skipped. The flags have to
// be cleared before the lists are handed over, because the loops still read the handles from them.
void PhysicsPipeline::finish_user_change_lists(RigidBodySet& bodies, ColliderSet& colliders) {
  for (const ColliderHandle h : modified_colliders_)
    if (Collider* c = colliders.get_mut_internal(h)) c->changes = 0;
  for (const RigidBodyHandle h : modified_bodies_)
    if (RigidBody* b = bodies.get_mut_internal(h)) b->changes = 0;
  colliders.modified_mut().give_back(std::move(modified_colliders_));
  bodies.modified_mut().give_back(std::move(modified_bodies_));
  // A vector that was moved from may hold anything, so clear() gives the next pass a known empty
  // list.
  modified_colliders_.clear();
  modified_bodies_.clear();
  removed_colliders_.clear();
}

// Does nothing when no tree is waiting, so callers can use it freely before touching the tree.
// Moving the tree out leaves pending_bvh still set; the reset is what makes a second call return
// at once. Optimising and refitting happen here, before the broad phase gets the tree back.
void PhysicsPipeline::install_pending_bvh(BroadPhaseBvh& broad_phase) {
  if (!pending_bvh) return;
  geometry::Bvh tree = std::move(*pending_bvh);
  pending_bvh.reset();
  tree.optimize_incremental();
  tree.refit();
  broad_phase.install_tree(std::move(tree));
}

// Belongs directly after a broad-phase update, whose refused pairs it reports. One record feeds
// both the log line and the event handler, so the two agree.
void PhysicsPipeline::report_pair_budget_overflow(BroadPhaseBvh& broad_phase, EventHandler& events) {
  if (!broad_phase.take_budget_overflow()) return;
  const PairBudgetOverflowEvent ev{broad_phase.options().pair_budget, broad_phase.pairs().size(),
                                   broad_phase.last_refused_pairs()};
  FW_WARN("kelvo::physics",
          "broad-phase pair budget of {} pairs is full: {} new overlapping pairs refused (those colliders get no "
          "contacts with each other)",
          ev.budget, ev.refused);
  events.handle_pair_budget_overflow(ev);
}

// Events are applied in the order in which the broad phase emitted them, so a pair that stops and
// starts again within one update is removed and then added. Every kind other than Stopped adds the
// pair.
void PhysicsPipeline::apply_pair_events(IslandManager* islands, NarrowPhase& narrow_phase, RigidBodySet& bodies,
                                        const ColliderSet& colliders, EventHandler& events) {
  for (const BroadPhasePairEvent& ev : broad_phase_events) {
    if (ev.kind == BroadPhaseEventKind::Stopped)
      narrow_phase.remove_pair(islands, colliders, bodies, ev.collider1, ev.collider2, events, PairRemovalMode::Auto);
    else
      narrow_phase.add_pair(colliders, ev.collider1, ev.collider2);
  }
}

// The step calls this first with its change lists and handle_user_changes set, then between
// substeps with empty lists and the flag off, as the changes have been consumed by then. A null
// soft means that no soft contact service is used.
void PhysicsPipeline::detect_collisions(const IntegrationParameters& params, IslandManager* islands,
                                        BroadPhaseBvh& broad_phase, NarrowPhase& narrow_phase, RigidBodySet& bodies,
                                        ColliderSet& colliders, const ImpulseJointSet* impulse_joints,
                                        const MultibodyJointSet* multibody_joints,
                                        std::span<const ColliderHandle> modified,
                                        std::span<const ColliderHandle> removed, const PhysicsHooks& hooks,
                                        EventHandler& events, bool handle_user_changes, SoftContactServices* soft) {
  // An earlier call may have moved the tree out, and the update below needs it in place.
  install_pending_bvh(broad_phase);
  broad_phase_events.clear();
  broad_phase.update(params, colliders, bodies, modified, removed, broad_phase_events);
  report_pair_budget_overflow(broad_phase, events);
  // From here the tree is held by the pipeline, which is why write_back, substep_length and the
  // CCD branch of step install it before they use it.
  if (broad_phase.optimisation_pending()) pending_bvh = broad_phase.take_tree_for_optimisation();
  if (handle_user_changes)
    narrow_phase.handle_modified_colliders(islands, modified, removed, colliders, bodies, events, multibody_joints);
  // Pairs are updated before contacts are computed, so a pair found by this update gets its
  // contacts in the same pass and a stopped one is already gone.
  apply_pair_events(islands, narrow_phase, bodies, colliders, events);
  const ContactPassParams pass{params.prediction_distance(), params.dt, params.contact_clustering,
                               params.contact_recycle_distance()};
  narrow_phase.compute_contacts(pass, islands, bodies, colliders, impulse_joints, multibody_joints, modified, hooks,
                                events, soft);
  narrow_phase.compute_intersections(islands, bodies, colliders, modified, hooks, events);
  counters.contact_pair_count = narrow_phase.contact_pair_count();
}

// Leaves the solver, joints and CCD out, so it refreshes contacts and intersections without
// advancing any body.
void PhysicsPipeline::step_collision_only(float prediction_distance, IslandManager* islands, BroadPhaseBvh& broad_phase,
                                          NarrowPhase& narrow_phase, RigidBodySet& bodies, ColliderSet& colliders,
                                          const PhysicsHooks& hooks, EventHandler& events) {
  modified_bodies_ = bodies.modified_mut().take();
  modified_colliders_ = colliders.modified_mut().take();
  removed_colliders_ = colliders.take_removed();

  apply_collider_user_changes(bodies, colliders, modified_colliders_);
  apply_rigid_body_user_changes(nullptr, bodies, colliders, nullptr, nullptr, modified_bodies_, modified_colliders_);

  // A disabled collider still exists in its set but must leave the broad phase, so it is listed as
  // removed too. With A removed, B modified and disabled, and C modified and enabled, the list
  // becomes A, B.
  broad_phase_removed_.assign(removed_colliders_.begin(), removed_colliders_.end());
  for (const ColliderHandle h : modified_colliders_)
    if (const Collider* c = colliders.get(h); c != nullptr && !c->is_enabled()) broad_phase_removed_.push_back(h);

  const IntegrationParameters params = collision_only_parameters(prediction_distance);
  broad_phase_events.clear();
  broad_phase.update(params, colliders, bodies, modified_colliders_, broad_phase_removed_, broad_phase_events);
  report_pair_budget_overflow(broad_phase, events);
  narrow_phase.handle_modified_colliders(nullptr, modified_colliders_, broad_phase_removed_, colliders, bodies, events);
  apply_pair_events(islands, narrow_phase, bodies, colliders, events);
  // The contact pass takes these values and not those in params, which only reaches the broad
  // phase here: clustering is off and the recycle distance is 0, although params holds true and
  // 0.05.
  const ContactPassParams pass{prediction_distance, 0.f, false, 0.f};
  narrow_phase.compute_contacts(pass, islands, bodies, colliders, nullptr, nullptr, modified_colliders_, hooks, events,
                                nullptr);
  narrow_phase.compute_intersections(islands, bodies, colliders, modified_colliders_, hooks, events);
  counters.contact_pair_count = narrow_phase.contact_pair_count();

  // Comes last because the passes above still read modified_colliders_, which this call empties.
  finish_user_change_lists(bodies, colliders);
}

}  // namespace kelvo::physics
