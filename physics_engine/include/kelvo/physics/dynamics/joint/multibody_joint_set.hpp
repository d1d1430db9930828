#pragma once
// Multibody joints: bodies made links of articulations. The set keeps the
// multibodies in an arena, maps every link body to (multibody, link) and
// keeps a connectivity graph of the articulations (parent body → child
// body). A multibody joint is addressed by its child body's handle.
//
// Cost: lookups O(1). Single-threaded (the world's thread).
// Failure: stale handles make lookups return none.

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/data/coarena.hpp"
#include "kelvo/physics/data/graph.hpp"
#include "kelvo/physics/dynamics/joint/multibody.hpp"

namespace kelvo::physics {

class RigidBodySet;

struct MultibodyLinkEntry {
  MultibodyHandle multibody;
  std::uint32_t link = NO_INDEX;
  std::uint32_t graph_node = NO_INDEX;
};

struct MultibodyJointRef {
  MultibodyHandle multibody;
  RigidBodyHandle child_body;
  std::uint32_t child_link = NO_INDEX;
  friend constexpr bool operator==(const MultibodyJointRef&, const MultibodyJointRef&) = default;
};

class MultibodyJointSet {
public:
  struct NoWeight {};
  using ConnectivityGraph = Graph<RigidBodyHandle, NoWeight>;

  // Inserts a whole multibody: every link body gets its entry and node,
  // every non-root link an edge from its parent's body. Listed in
  // `changed_multibodies`.
  MultibodyHandle insert_multibody(Multibody mb);

  // Makes `body2` a link under `body1`'s link through `data`: bodies that
  // are no links yet get a multibody of their own first, then body 2's
  // multibody is hung under body 1's link. Returns the joint's handle
  // (body 2). Refused (none) when both bodies already share a multibody,
  // when body 2 is not the root of its multibody (single-body multibodies
  // just made stay), and, before anything is made, for a joint with
  // exactly two free angular axes (no rule integrates it) or a motorised
  // limited axis whose limits are inverted or NaN (the motor clamp would
  // have no valid range).
  std::optional<RigidBodyHandle> insert(RigidBodyHandle body1, RigidBodyHandle body2, const GenericJoint& data,
                                        bool kinematic, bool wake_up);

  // Removes the joint of the link whose body is `joint` (its child body):
  // a root link drops its whole multibody; any other link cuts it into the
  // part above the joint and the sub-tree below, each registered as its
  // own multibody, and a part left with a single link is no multibody at
  // all (its body loses its entry and graph node). With `wake_up` both
  // bodies of the joint are listed in `to_wake_up`. Nothing for a body
  // without a link entry. Stops (broken invariants) when the entry names a
  // multibody that is gone or a link it does not have.
  void remove(RigidBodyHandle joint, bool wake_up);
  // Body removal: removes every multibody joint at the body's node (the
  // child body of each edge names it), waking both ends.
  void remove_joints_attached_to_rigid_body(RigidBodyHandle body);

  // Start of a step: every multibody takes its root pose from the root
  // body, places its links and writes their poses (with world mass) into
  // the link bodies. A multibody with a non-root link that is not dynamic
  // is left as it is, with one warning naming it, until the link is
  // dynamic again.
  void sync_link_poses(RigidBodySet& bodies);

  // Before a substep's solve: every multibody remembers its joints.
  void remember_substep_start();
  // Continuous collision detection stopped `body` at fraction t of its
  // substep motion. When it is a link, its multibody goes back to the
  // smallest such fraction of its links at `apply_link_clamps`, so its
  // coordinates keep agreeing with the link poses.
  void clamp_link_motion(RigidBodyHandle body, float t);
  // Rewinds every multibody named by `clamp_link_motion` since the last
  // call and writes its links' next poses.
  void apply_link_clamps(RigidBodySet& bodies);

  // The link entry of a body whose multibody still exists.
  std::optional<MultibodyLinkEntry> get(RigidBodyHandle body) const;
  const Multibody* get_multibody(MultibodyHandle h) const { return multibodies_.get(h); }
  Multibody* get_multibody_mut(MultibodyHandle h) { return multibodies_.get_mut(h); }
  // The joint directly between the two bodies' links, child side (body 1
  // tried first as the child).
  std::optional<MultibodyJointRef> joint_between(RigidBodyHandle body1, RigidBodyHandle body2) const;

  const ConnectivityGraph& connectivity_graph() const { return graph_; }
  // Bodies linked to `body` in the connectivity graph (walk order).
  void linked_bodies(RigidBodyHandle body, std::vector<RigidBodyHandle>& out) const;
  const Arena<Multibody, MultibodyHandle>& multibodies() const { return multibodies_; }
  Arena<Multibody, MultibodyHandle>& multibodies_mut() { return multibodies_; }

  std::vector<MultibodyHandle> changed_multibodies;
  std::vector<RigidBodyHandle> to_wake_up;
  std::uint32_t change_count = 0;

private:
  void drop_link_entry(RigidBodyHandle body);

  struct LinkClamp {
    MultibodyHandle multibody;
    float t = 1.f;
  };
  std::vector<LinkClamp> link_clamps_;

  Arena<Multibody, MultibodyHandle> multibodies_;
  Coarena<MultibodyLinkEntry> body_links_;
  ConnectivityGraph graph_;
};

}  // namespace kelvo::physics
