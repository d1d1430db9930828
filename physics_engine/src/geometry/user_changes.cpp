/*
 * Carries changes made to bodies and colliders between steps into the data derived from them:
 * collider positions, mass properties, enabled states, islands and joints. The change bits on each
 * object choose the work. The collider pass can list a parent body and raise its mass bit, and the
 * body pass acts on that bit, so colliders go first if both are to settle in one round. The body
 * pass in turn adds the colliders it touches to the modified list.
 */
#include "kelvo/physics/geometry/user_changes.hpp"

#include <optional>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"

namespace kelvo::physics {

using namespace collider_changes;

// Handles whose collider is gone are skipped, but a collider whose changed parent does not exist
// is fatal.
void apply_collider_user_changes(RigidBodySet& bodies, ColliderSet& colliders,
                                 std::span<const ColliderHandle> modified_colliders) {
  for (const ColliderHandle h : modified_colliders) {
    Collider* c = colliders.get_mut_internal(h);
    if (c == nullptr) continue;
    if ((c->changes & PARENT_CHANGED) != 0 && c->parent) {
      const RigidBody* parent = bodies.get(c->parent->handle);
      if (parent == nullptr) fw::fatal("No element at index()");
      // The pose relative to the parent is the source here and the world position is derived from
      // it. POSITION_CHANGED is raised because the position moved without the user setting it.
      c->position = parent->position * c->parent->pose_wrt_parent;
      c->changes |= POSITION_CHANGED;
    }
    constexpr std::uint32_t MASS_RELEVANT = MASS_SETTING_CHANGED | PARENT_CHANGED | SHAPE_CHANGED | ENABLED_STATE_CHANGED;
    if (c->parent && (c->changes & MASS_RELEVANT) != 0) {
      // Nothing is recomputed here. The body is only marked, so several changed colliders on one
      // body lead to a single mass update in the body pass.
      if (RigidBody* parent = bodies.get_mut_internal(c->parent->handle)) {
        bodies.push_modified(c->parent->handle, *parent);
        parent->changes |= body_changes::MASS_CHANGED;
      }
    }
  }
}

namespace {

struct ActivationCopy {
  Isometry sleep_reference_pose;
  float normalized_linear_threshold;
  float angular_threshold;
  float time_until_sleep;
  float sleep_timer;
  bool sleeping;

  static ActivationCopy of(const RigidBody& b) {
    return {b.sleep_reference_pose, b.normalized_linear_threshold, b.angular_threshold,
            b.time_until_sleep,     b.sleep_timer,                 b.sleeping};
  }
  void restore(RigidBody& b) const {
    b.sleep_reference_pose = sleep_reference_pose;
    b.normalized_linear_threshold = normalized_linear_threshold;
    b.angular_threshold = angular_threshold;
    b.time_until_sleep = time_until_sleep;
    b.sleep_timer = sleep_timer;
    b.sleeping = sleeping;
  }
};

// Lists every attached collider into `modified` and raises `bits`; a
// missing attached collider is a broken invariant.
template <class F>
void for_each_attached(const RigidBody& b, ColliderSet& colliders, std::vector<ColliderHandle>& modified, F&& f) {
  for (const ColliderHandle ch : b.colliders) {
    Collider* c = colliders.get_mut_internal(ch);
    if (c == nullptr) fw::fatal("No element at index()");
    ColliderSet::mark_modified(ch, *c, modified);
    f(*c);
  }
}

}  // namespace

// Works through each body in a fixed order: tracking, collider positions, dominance, enabled
// state, mass, then islands and joints. The island manager and both joint sets may be null, and
// their steps are then skipped.
void apply_rigid_body_user_changes(IslandManager* islands, RigidBodySet& bodies, ColliderSet& colliders,
                                   ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints,
                                   std::span<const RigidBodyHandle> modified_bodies,
                                   std::vector<ColliderHandle>& modified_colliders) {
  bool any_jointed = false;
  std::vector<RigidBodyHandle> jointed;
  for (const RigidBodyHandle h : modified_bodies) {
    RigidBody* b = bodies.get_mut_internal(h);
    if (b == nullptr) continue;
    // A snapshot of the bits at entry decides most steps, so bits raised while this body is
    // handled do not set off more of them.
    const std::uint32_t changed = b->changes;
    any_jointed = any_jointed || (impulse_joints != nullptr && impulse_joints->has_node(h));
    // The body's activation state comes out of the entry as it went in.
    // Only the wake-up of tracking writes it: the copy is taken when that
    // runs (nearly never in a world whose bodies the user moves).
    const bool tracks = islands != nullptr && b->enabled;
    std::optional<ActivationCopy> activation;
    if (tracks && IslandManager::tracking_wakes(*b)) activation = ActivationCopy::of(*b);
    // The island passes below add and remove no body: `b` stays valid
    // through the whole entry.
    if (tracks) islands->track_body(h, bodies);
    if ((changed & (body_changes::POSE_CHANGED | body_changes::COLLIDERS_CHANGED)) != 0) {
      b->update_collider_positions(colliders, modified_colliders);
      b->update_world_mass();
    }
    if ((changed & (body_changes::KIND_CHANGED | body_changes::DOMINANCE_CHANGED)) != 0) {
      for_each_attached(*b, colliders, modified_colliders, [](Collider& c) { c.changes |= PARENT_DOMINANCE_CHANGED; });
    }
    if ((changed & body_changes::ENABLED_CHANGED) != 0) {
      const bool on = b->enabled;
      for_each_attached(*b, colliders, modified_colliders, [on](Collider& c) {
        // Only DisabledByParent is lifted again. A collider that is itself Disabled stays so
        // through both switches: body off and on takes Enabled to DisabledByParent and back, and
        // leaves Disabled alone.
        if (on && c.enabled == ColliderEnabled::DisabledByParent) c.enabled = ColliderEnabled::Enabled;
        if (!on && c.enabled == ColliderEnabled::Enabled) c.enabled = ColliderEnabled::DisabledByParent;
        c.changes |= ENABLED_STATE_CHANGED;
      });
      if (impulse_joints != nullptr) impulse_joints->propagate_body_enabled(h, on);
      if (multibody_joints != nullptr)
        if (const auto link = multibody_joints->get(h)) multibody_joints->changed_multibodies.push_back(link->multibody);
    }
    // Comes after the enabled step, so the colliders already have their new enabled states when
    // the mass is summed from them.
    if ((changed & (body_changes::MASS_CHANGED | body_changes::COLLIDERS_CHANGED)) != 0) {
      b->recompute_mass_properties_from_colliders(colliders);
    }
    // Undoes what tracking wrote to the activation state. It runs before the island steps below,
    // so that whatever they write is kept.
    if (activation) activation->restore(*b);
    // Without an island manager the entry ends here: no joint is re-registered for a change of
    // kind and no body is woken.
    if (islands == nullptr) continue;
    if (!b->enabled) islands->remove_body(h, b->island_links, bodies);
    if ((changed & body_changes::KIND_CHANGED) != 0) {
      if (impulse_joints != nullptr) impulse_joints->re_register_body_joints(h);
      if (multibody_joints != nullptr)
        if (const auto link = multibody_joints->get(h)) multibody_joints->changed_multibodies.push_back(link->multibody);
    }
    if (b->is_fixed() && (b->changes & body_changes::POSE_CHANGED) != 0) {
      // A moved fixed body drags what is jointed to it: wake it strongly.
      jointed.clear();
      // Both joint sets add to the same list, which is cleared for each body and reused to save
      // allocations.
      if (impulse_joints != nullptr) impulse_joints->jointed_bodies(h, jointed);
      if (multibody_joints != nullptr) multibody_joints->linked_bodies(h, jointed);
      for (const RigidBodyHandle o : jointed) islands->wake_up(bodies, o, true);
    }
  }
  // The flag can only be set when impulse_joints is not null, so no further test is needed. One
  // call covers all bodies.
  if (any_jointed) impulse_joints->note_change();
}

// Keeps attached colliders where they were in the world when their body's own frame has moved from
// the recorded pose.
void rebase_moved_body_attachments(std::span<const std::pair<RigidBodyHandle, Isometry>> moved, RigidBodySet& bodies,
                                   ColliderSet& colliders, ImpulseJointSet* impulse_joints) {
  for (const auto& [h, recorded] : moved) {
    const RigidBody* b = bodies.get(h);
    if (b == nullptr || b->position == recorded) continue;
    // Maps the old body frame into the new one. Along one axis, with the body recorded at 5 and
    // now at 7, delta is -2; a collider offset of 1 becomes -1, and 7 - 1 gives the same world
    // place, 6, as 5 + 1.
    const Isometry delta = geometry::inv_mul(b->position, recorded);
    if (impulse_joints != nullptr) impulse_joints->rebase_body_frames(h, delta);
    for (const ColliderHandle ch : b->colliders) {
      Collider* c = colliders.get_mut_internal(ch);
      if (c == nullptr) continue;
      // Listed before the test below, so deformable colliders are noted as modified too although
      // their relative pose is left alone.
      colliders.modified_mut().push_unflagged(ch, *c);
      if (c->is_deformable() || !c->parent) continue;
      c->parent->pose_wrt_parent = delta * c->parent->pose_wrt_parent;
      c->changes |= PARENT_CHANGED;
    }
  }
}

}  // namespace kelvo::physics
