#pragma once
// The rigid bodies of a physics world: a generational arena of RigidBody
// records and the list of bodies modified since the last step.
//
// Every write by embedding code goes through `get_mut`, which lists the
// body as modified (once per step) whether or not anything changes; the
// step's user-change pass turns the listed changes into collider, mass and
// island updates. Handles of removed bodies never resolve again.
//
// Cost: lookups O(1); removal O(attached colliders + joints).
// Single-threaded.

#include <optional>
#include <vector>

#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/data/modified_handles.hpp"
#include "kelvo/physics/dynamics/cluster_proxy.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

class ColliderSet;

class RigidBodySet {
public:
  // Resets the record's links (colliders, islands, soft body), raises all
  // eight change flags and lists the body as modified.
  RigidBodyHandle insert(RigidBody body);
  // Inserts the proxy body of one cluster of a soft body (see
  // cluster_proxy.hpp) and links it to (soft_body, cluster).
  RigidBodyHandle insert_cluster_proxy(const ClusterProxyDescription& description, UserData user_data,
                                       SoftBodyHandle soft_body, std::uint32_t cluster);

  const RigidBody* get(RigidBodyHandle h) const { return bodies_.get(h); }
  void prefetch(RigidBodyHandle h) const { bodies_.prefetch(h); }
  bool contains(RigidBodyHandle h) const { return bodies_.contains(h); }
  // Lists a live body as modified before handing it out.
  RigidBody* get_mut(RigidBodyHandle h);
  // Stops with "No element at index" when the handle does not resolve.
  const RigidBody& index(RigidBodyHandle h) const { return bodies_.index(h); }
  // Write access for the world's own passes: no modified-list entry.
  RigidBody* get_mut_internal(RigidBodyHandle h) { return bodies_.get_mut(h); }
  RigidBody& index_mut_internal(RigidBodyHandle h) { return bodies_.index_mut(h); }

  // Lists the body as modified unless it already is.
  void push_modified(RigidBodyHandle h, RigidBody& body) { modified_.push_unflagged(h, body); }

  // Takes the body out; none for a stale handle. Attached colliders are
  // removed (without waking anything) or, with the flag false, detached.
  // Islands, joints and soft-body proxies are updated through the given
  // parts when present.
  std::optional<RigidBody> remove(RigidBodyHandle h, IslandManager* islands, ColliderSet& colliders,
                                  ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints,
                                  SoftBodySet* soft_bodies, bool remove_attached_colliders);

  // Places the colliders of every listed body whose pose changed.
  void move_modified_body_colliders(ColliderSet& colliders) const;

  std::size_t len() const { return bodies_.len(); }
  const ModifiedHandles<RigidBodyHandle>& modified() const { return modified_; }
  ModifiedHandles<RigidBodyHandle>& modified_mut() { return modified_; }
  const Arena<RigidBody, RigidBodyHandle>& arena() const { return bodies_; }

  template <class F>
  void for_each(F&& f) const {
    bodies_.for_each(f);
  }

private:
  Arena<RigidBody, RigidBodyHandle> bodies_;
  ModifiedHandles<RigidBodyHandle> modified_;
};

}  // namespace kelvo::physics
