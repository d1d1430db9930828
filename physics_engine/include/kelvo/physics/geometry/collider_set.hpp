#pragma once
// The colliders of a physics world: a generational arena of Collider
// records, the list of colliders modified since the last step and the list
// of removed handles (consumed by the broad and narrow phase).
//
// Attaching and re-parenting check the parent first: a handle that does not
// resolve is refused with ParentNotFound and nothing changes, so a stale
// handle from a caller can never reach the step.
//
// Cost: lookups O(1); attach O(1) plus the parent's mass update.
// Single-threaded.

#include <optional>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/data/modified_handles.hpp"
#include "kelvo/physics/geometry/collider.hpp"
#include "kelvo/physics/world_parts.hpp"

namespace kelvo::physics {

struct ColliderBuilder;
struct CollisionMesh;
struct SoftBody;

class ColliderSet {
public:
  // A collider without parent: all ten change flags, listed as modified.
  ColliderHandle insert(Collider collider);
  // A collider on a live body. Without a parent yet, its current
  // `position` becomes its pose relative to the body. Refused with
  // ParentNotFound (nothing changed) when the parent does not resolve.
  fw::Expected<ColliderHandle, PhysicsError> insert_attached(Collider collider, RigidBodyHandle parent,
                                                             RigidBodySet& bodies);
  // A deformable collider for `mesh` of `soft_body` (deformable_collider.cpp):
  // built from `description` with a shape of the mesh's vertices in the
  // frame `frame`, attached to the cluster's proxy `parent`, bound to the
  // mesh's (cluster, slot). None when the description is refused, the
  // parent is not that cluster's proxy or no shape can be built.
  std::optional<ColliderHandle> insert_deformable(const ColliderBuilder& description, SoftBodyHandle soft_body,
                                                  const CollisionMesh& mesh, RigidBodyHandle parent,
                                                  const Isometry& frame, const SoftBody& body, RigidBodySet& bodies);
  // The same from a live template collider: its settings, and a shape
  // rebuilt from the template's shape; a user-disabled template's copy
  // starts enabled. None for a stale template.
  std::optional<ColliderHandle> insert_deformable_copy(ColliderHandle template_collider, SoftBodyHandle soft_body,
                                                       const CollisionMesh& mesh, RigidBodyHandle parent,
                                                       const Isometry& frame, const SoftBody& body,
                                                       RigidBodySet& bodies);
  // `remove`, then empties the collision-mesh slot the collider drew (the
  // slot stays, so later slot indices keep their meaning) when its soft
  // body, cluster and slot still exist.
  std::optional<Collider> remove_with_collision_mesh(ColliderHandle h, IslandManager* islands, RigidBodySet& bodies,
                                                     SoftBodySet& soft_bodies, bool wake_up);

  const Collider* get(ColliderHandle h) const { return colliders_.get(h); }
  void prefetch(ColliderHandle h) const { colliders_.prefetch(h); }
  bool contains(ColliderHandle h) const { return colliders_.contains(h); }
  // Lists a live collider as modified before handing it out.
  Collider* get_mut(ColliderHandle h);
  // Stops with "No element at index" when the handle does not resolve.
  const Collider& index(ColliderHandle h) const { return colliders_.index(h); }
  Collider* get_mut_internal(ColliderHandle h) { return colliders_.get_mut(h); }
  Collider& index_mut_internal(ColliderHandle h) { return colliders_.index_mut(h); }
  // The collider in slot i with its current handle (tree leaves are slots).
  std::optional<std::pair<ColliderHandle, const Collider*>> get_unknown_gen(std::uint32_t i) const {
    return colliders_.get_unknown_gen(i);
  }

  // Moves a collider to another body (or to none). No effect on a stale
  // collider handle; a new parent that does not resolve is refused with
  // ParentNotFound and nothing changes. A parentless collider keeps the
  // identity as its pose relative to the new parent, so it lands on the
  // body's pose; an attached one keeps its relative pose.
  PhysicsResult set_parent(ColliderHandle h, std::optional<RigidBodyHandle> new_parent, RigidBodySet& bodies);

  // Frees the slot; when the parent is live it is listed as modified, the
  // collider detached and (with wake_up) the body woken. The handle goes
  // to the removed list. None for a stale handle.
  std::optional<Collider> remove(ColliderHandle h, IslandManager* islands, RigidBodySet& bodies, bool wake_up);

  std::size_t len() const { return colliders_.len(); }
  // Raised by every removal: while it holds, every occupied slot keeps
  // its collider (and generation).
  std::uint32_t generation() const { return colliders_.generation(); }
  std::size_t slot_count() const { return colliders_.slot_count(); }
  const ModifiedHandles<ColliderHandle>& modified() const { return modified_; }
  ModifiedHandles<ColliderHandle>& modified_mut() { return modified_; }
  const std::vector<ColliderHandle>& removed() const { return removed_; }
  std::vector<ColliderHandle> take_removed() { return std::exchange(removed_, {}); }
  void clear_removed() { removed_.clear(); }

  template <class F>
  void for_each(F&& f) const {
    colliders_.for_each(f);
  }

  // Lists a collider as modified into `list` when its in-list bit is clear.
  static void mark_modified(ColliderHandle h, Collider& c, std::vector<ColliderHandle>& list) {
    if ((c.changes & collider_changes::IN_MODIFIED_LIST) != 0) return;
    c.changes |= collider_changes::IN_MODIFIED_LIST;
    list.push_back(h);
  }

private:
  // Inserts a prepared deformable collider under its proxy and binds it.
  std::optional<ColliderHandle> attach_deformable(Collider collider, SoftBodyHandle soft_body,
                                                  const CollisionMesh& mesh, RigidBodyHandle parent,
                                                  const Isometry& frame, RigidBodySet& bodies);

  Arena<Collider, ColliderHandle> colliders_;
  ModifiedHandles<ColliderHandle> modified_;
  std::vector<ColliderHandle> removed_;
};

}  // namespace kelvo::physics
