/*
 * Stores the bodies and keeps the structures that refer to them consistent when one is inserted or
 * removed. Insertion and mutable access list the body as modified, and
 * move_modified_body_colliders later walks that list to carry new poses over to the colliders.
 */
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics {

RigidBodyHandle RigidBodySet::insert(RigidBody body) {
  // The argument may be a copy of a body from a set, so its collider list, island links and soft
  // body reference must not survive.
  body.reset_internal_references();
  body.soft_body = SoftBodyHandle::invalid();
  body.cluster_index = NO_INDEX;
  body.changes |= body_changes::ALL;
  const RigidBodyHandle h = bodies_.insert(std::move(body));
  modified_.push_flagged(h);
  return h;
}

// Lists the body as modified even if the caller then writes nothing. Returns null for a handle
// that is not found.
RigidBody* RigidBodySet::get_mut(RigidBodyHandle h) {
  RigidBody* b = bodies_.get_mut(h);
  if (b != nullptr) modified_.push_unflagged(h, *b);
  return b;
}

std::optional<RigidBody> RigidBodySet::remove(RigidBodyHandle h, IslandManager* islands, ColliderSet& colliders,
                                              ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints,
                                              SoftBodySet* soft_bodies, bool remove_attached_colliders) {
  // A cluster proxy's soft body lets go of the cluster first (its
  // particles in no other cluster go with it, and the last cluster takes
  // the soft body), so that no cluster names a body that is gone.
  if (soft_bodies != nullptr)
    if (const RigidBody* proxy = bodies_.get(h); proxy != nullptr && !proxy->soft_body.is_invalid() &&
                                                  proxy->cluster_index != NO_INDEX)
      (void)soft_bodies->remove_cluster(proxy->soft_body, proxy->cluster_index, islands, *this, colliders);
  // From here the handle no longer resolves in this set, while the local value still provides the
  // island links and collider list needed below.
  std::optional<RigidBody> body = bodies_.remove(h);
  if (!body) return std::nullopt;
  if (islands != nullptr) islands->remove_body(h, body->island_links, *this);
  // Attached colliders either go with the body or stay in their set without a parent.
  if (remove_attached_colliders) {
    // A deformable collider's mesh slot is emptied with it.
    for (const ColliderHandle c : body->colliders) {
      if (soft_bodies != nullptr)
        (void)colliders.remove_with_collision_mesh(c, islands, *this, *soft_bodies, false);
      else
        (void)colliders.remove(c, islands, *this, false);
    }
  } else {
    const std::vector<ColliderHandle> attached = body->colliders;
    for (const ColliderHandle c : attached) {
      // Detaching never names a parent, so it cannot be refused.
      (void)colliders.set_parent(c, std::nullopt, *this);
    }
  }
  if (impulse_joints != nullptr) (void)impulse_joints->remove_joints_attached_to_rigid_body(h);
  if (multibody_joints != nullptr) multibody_joints->remove_joints_attached_to_rigid_body(h);
  return body;
}

// Handles only bodies whose pose change bit is set, and skips listed bodies that have since been
// removed. The body's bits are not cleared here.
void RigidBodySet::move_modified_body_colliders(ColliderSet& colliders) const {
  for (const RigidBodyHandle h : modified_.handles()) {
    const RigidBody* b = bodies_.get(h);
    if (b == nullptr || (b->changes & body_changes::POSE_CHANGED) == 0) continue;
    for (const ColliderHandle ch : b->colliders) {
      Collider* c = colliders.get_mut_internal(ch);
      // A missing collider is skipped here, whereas RigidBody::update_collider_positions treats it
      // as fatal.
      if (c == nullptr) continue;
      if (!c->parent) fw::fatal("No element at index()");
      colliders.modified_mut().push_unflagged(ch, *c);
      c->position = b->position * c->parent->pose_wrt_parent;
      c->changes |= collider_changes::POSITION_CHANGED;
    }
  }
}

}  // namespace kelvo::physics
