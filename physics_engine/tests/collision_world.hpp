/*
 * Bundles the sets and phases a collision pass needs, so that a test can add bodies, move them and
 * read back the events. In `step` the lists of removed and modified objects are drained first, the
 * changes are applied, the pipeline detects collisions, and only then are the change flags reset.
 * `step_only` hands the sets to the pipeline without any of that bookkeeping. Events pile up in
 * the recorder over successive steps, so a test that wants one step's events has to clear the
 * lists itself.
 */
#pragma once
// A world that runs collision passes only: bodies, colliders, islands,
// both phases and the pipeline, with an event recorder. `step` mimics a
// step's first half (user changes, then the collision pass); `step_only`
// is the collision-only step.

#include <vector>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/geometry/user_changes.hpp"
#include "kelvo/physics/pipeline/physics_pipeline.hpp"
#include "test_world.hpp"

namespace kelvo::physics::test {

// Keeps events in the order they arrive. Contact forces are stored as events built from the pair
// during the callback, so no reference to the pair is held afterwards.
struct RecordingEvents final : EventHandler {
  std::vector<PairContactEvent> collisions;
  std::vector<ContactForceEvent> forces;
  void handle_collision_event(const RigidBodySet&, const ColliderSet&, const PairContactEvent& e,
                              const ContactPair*) override {
    collisions.push_back(e);
  }
  void handle_contact_force_event(float dt, const RigidBodySet&, const ColliderSet&, const ContactPair& pair,
                                  float magnitude) override {
    forces.push_back(contact_force_event_from_pair(dt, pair, magnitude));
  }
};

// Handles returned by the helpers belong to this world's own sets and mean nothing in another
// instance.
struct CollisionWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;
  ImpulseJointSet joints;
  MultibodyJointSet multibodies;
  BroadPhaseBvh broad_phase;
  NarrowPhase narrow_phase;
  PhysicsPipeline pipeline;
  IntegrationParameters params;
  PhysicsHooks hooks;
  RecordingEvents events;

  RigidBodyHandle body(RigidBodyKind kind, Isometry pose) {
    RigidBodyBuilder b = RigidBodyBuilder::of_kind(kind);
    b.pose = pose;
    return bodies.insert(body_of(b));
  }
  // The result is unwrapped without a check, so `parent` must be a live body of this world.
  ColliderHandle attach(Collider c, RigidBodyHandle parent) {
    return colliders.insert_attached(std::move(c), parent, bodies).value();
  }
  // A dynamic body with a cube of half extent `half` at `pose`.
  std::pair<RigidBodyHandle, ColliderHandle> cube(Isometry pose, float half = 0.5f,
                                                  RigidBodyKind kind = RigidBodyKind::Dynamic) {
    const RigidBodyHandle b = body(kind, pose);
    return {b, attach(box_collider(Vec3::splat(half)), b)};
  }

  // The user-change passes; returns the modified colliders (flags kept).
  std::vector<ColliderHandle> apply_changes() {
    // Taking the list empties it in the set, so the handles are kept in a member for clear_changes
    // to find later.
    taken_bodies = bodies.modified_mut().take();
    std::vector<ColliderHandle> mc = colliders.modified_mut().take();
    apply_collider_user_changes(bodies, colliders, mc);
    apply_rigid_body_user_changes(&islands, bodies, colliders, &joints, &multibodies, taken_bodies, mc);
    return mc;
  }
  // Resets the flags of exactly the objects taken in this step. A handle that no longer resolves
  // is skipped.
  void clear_changes(const std::vector<ColliderHandle>& mc) {
    for (const ColliderHandle h : mc)
      if (Collider* c = colliders.get_mut_internal(h)) c->changes = 0;
    for (const RigidBodyHandle h : taken_bodies)
      if (RigidBody* b = bodies.get_mut_internal(h)) b->changes = 0;
  }
  // Filled by apply_changes and read by clear_changes; the next step overwrites it.
  std::vector<RigidBodyHandle> taken_bodies;

  // The flags stay set until detection has run, because clear_changes comes last. Passing null for
  // the hooks selects the world's own member.
  void step(const PhysicsHooks* with_hooks = nullptr) {
    std::vector<ColliderHandle> removed = colliders.take_removed();
    const std::vector<ColliderHandle> mc = apply_changes();
    pipeline.detect_collisions(params, &islands, broad_phase, narrow_phase, bodies, colliders, &joints, &multibodies,
                               mc, removed, with_hooks != nullptr ? *with_hooks : hooks, events, true, nullptr);
    clear_changes(mc);
  }
  // The prediction distance comes from the argument, not from `params`, and joints are not passed
  // on.
  void step_only(float prediction = 0.02f) {
    pipeline.step_collision_only(prediction, &islands, broad_phase, narrow_phase, bodies, colliders, hooks, events);
  }
  // `h` must be live, since the looked-up body is used without a null check.
  void move(RigidBodyHandle h, Isometry pose) { bodies.get_mut(h)->set_position(pose, true); }
};

}  // namespace kelvo::physics::test
