/*
 * Owns the colliders and keeps their links to rigid bodies consistent on both sides: the collider
 * stores its parent's handle, and the body lists the collider. Insertions and mutable access are
 * recorded in modified_, removals in removed_. A body is marked modified before its collider list
 * is edited.
 */
#include "kelvo/physics/geometry/collider_set.hpp"

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"

#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {
PhysicsError parent_not_found(RigidBodyHandle h) {
  return PhysicsError{PhysicsErrorKind::ParentNotFound, "parent", 0.f, "a live rigid body", h};
}
}  // namespace

ColliderHandle ColliderSet::insert(Collider collider) {
  collider.changes = collider_changes::ALL;
  collider.collision_mesh.reset();
  const ColliderHandle h = colliders_.insert(std::move(collider));
  modified_.push_flagged(h);
  return h;
}

fw::Expected<ColliderHandle, PhysicsError> ColliderSet::insert_attached(Collider collider, RigidBodyHandle parent,
                                                                        RigidBodySet& bodies) {
  // Checked before anything changes: a stale handle from the caller is an
  // input error, not a reason to stop the program.
  RigidBody* body = bodies.get_mut_internal(parent);
  if (body == nullptr) return fw::unexpected(parent_not_found(parent));
  collider.changes = collider_changes::ALL;
  collider.collision_mesh.reset();
  // With no parent preset, the collider's position is taken as its pose relative to the body. A
  // preset parent keeps its relative pose, and only the handle is overwritten.
  if (!collider.parent) collider.parent = ColliderParent{parent, collider.position};
  collider.parent->handle = parent;
  bodies.push_modified(parent, *body);
  const ColliderHandle h = colliders_.insert(std::move(collider));
  modified_.push_flagged(h);
  // The collider was moved into storage, so the body must be given the stored one, looked up by
  // its new handle.
  body->add_collider(h, colliders_.index_mut(h));
  return h;
}

// Access alone records the collider as modified, even if the caller then changes nothing.
Collider* ColliderSet::get_mut(ColliderHandle h) {
  Collider* c = colliders_.get_mut(h);
  if (c != nullptr) modified_.push_unflagged(h, *c);
  return c;
}

PhysicsResult ColliderSet::set_parent(ColliderHandle h, std::optional<RigidBodyHandle> new_parent,
                                      RigidBodySet& bodies) {
  Collider* c = colliders_.get_mut(h);
  // A handle that finds no collider counts as success, with nothing done.
  if (c == nullptr) return {};
  // A parent that does not resolve would be recorded and stop the next
  // step; refuse it while nothing has changed.
  if (new_parent && !bodies.contains(*new_parent)) return fw::unexpected(parent_not_found(*new_parent));
  modified_.push_unflagged(h, *c);
  if (!c->parent) {
    if (!new_parent) return {};
    c->changes |= collider_changes::PARENT_CHANGED;
    // A first attachment starts at the body's origin; a switch between parents further down keeps
    // the existing relative pose.
    c->parent = ColliderParent{*new_parent, Isometry::identity()};
  } else {
    if (new_parent && *new_parent == c->parent->handle) return {};
    c->changes |= collider_changes::PARENT_CHANGED;
    // The old body may already be gone, in which case there is no list to clean.
    if (RigidBody* old = bodies.get_mut_internal(c->parent->handle)) {
      bodies.push_modified(c->parent->handle, *old);
      old->remove_collider(h);
    }
    if (!new_parent) {
      // Detaching drops the relative pose but leaves position as it was.
      c->parent.reset();
      return {};
    }
    c->parent->handle = *new_parent;
  }
  RigidBody& body = bodies.index_mut_internal(*new_parent);
  bodies.push_modified(*new_parent, body);
  body.add_collider(h, *c);
  return {};
}

std::optional<Collider> ColliderSet::remove(ColliderHandle h, IslandManager* islands, RigidBodySet& bodies,
                                            bool wake_up) {
  // Taken out of storage first, so a second call with the same handle returns nullopt and adds no
  // duplicate to removed_.
  std::optional<Collider> c = colliders_.remove(h);
  if (!c) return std::nullopt;
  if (c->parent) {
    if (RigidBody* body = bodies.get_mut_internal(c->parent->handle)) {
      bodies.push_modified(c->parent->handle, *body);
      body->remove_collider(h);
      // Without islands (a collision-only caller) the body alone wakes.
      if (wake_up && islands != nullptr) islands->wake_up(bodies, c->parent->handle, true);
      else if (wake_up) body->wake_up();
    }
  }
  // Recorded even when the collider had no parent or its body no longer exists.
  removed_.push_back(h);
  return c;
}

}  // namespace kelvo::physics
