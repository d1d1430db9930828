#pragma once
// The two passes that turn what the game edited since the last step into
// consistent world state, run first in every step (colliders, then
// bodies), and the re-basing of attachments after the soft-body
// synchronisation moved a body frame.
//
// Cost: linear in the listed handles and their attached colliders.
// Failure: an internal list naming an object that must exist (a body's
// collider, the parent of a re-parented collider) stops with
// "No element at index()". Stale handles in the modified lists are skipped.

#include <span>
#include <utility>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

// Re-places colliders whose parent changed and lists the parents whose
// mass must be recomputed (mass setting, parent, shape or enabled state
// changed; a groups-only change leaves the mass alone).
void apply_collider_user_changes(RigidBodySet& bodies, ColliderSet& colliders,
                                 std::span<const ColliderHandle> modified_colliders);

// Carries each listed body's changes to its colliders (placement,
// dominance, enabled state) into `modified_colliders` and recomputes mass
// where needed. The body's own sleep data end the pass as they began it.
void apply_rigid_body_user_changes(IslandManager* islands, RigidBodySet& bodies, ColliderSet& colliders,
                                   ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints,
                                   std::span<const RigidBodyHandle> modified_bodies,
                                   std::vector<ColliderHandle>& modified_colliders);

// For each (body, pose it had before the soft-body synchronisation moved
// it): ordinary colliders get a relative pose that keeps their world
// placement; deformable colliders keep theirs.
void rebase_moved_body_attachments(std::span<const std::pair<RigidBodyHandle, Isometry>> moved, RigidBodySet& bodies,
                                   ColliderSet& colliders, ImpulseJointSet* impulse_joints);

}  // namespace kelvo::physics
