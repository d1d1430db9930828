#pragma once
// Which bodies are simulated. Two views of the non-fixed bodies:
// - the active set: at most one awake island holding every awake body,
//   plus sleeping islands, each a frozen group that fell asleep together.
//   The solver only sees the awake island (`active_bodies`).
// - the persistent islands: connected components of the interaction
//   graph, used to decide when a whole component may sleep.
// It also forms the substep groups: runs of the awake island's bodies with
// equal extra solver iterations.
//
// Invariant: entry p of island i names a body whose links are (i, p).
// `version` grows whenever membership may have changed; the narrow phase
// and the joint set rebuild their selections when it differs.
//
// Single-threaded (the step's thread). Stale handles given to `wake_up`,
// `track_body` and the edge calls are ignored. Failures are broken
// invariants: "sleep observations imply an awake island", "Internal error:
// bodies must be removed from islands on at a times", "key not present".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelvo/physics/dynamics/island_manager/connectivity_search.hpp"
#include "kelvo/physics/dynamics/island_manager/island_context.hpp"
#include "kelvo/physics/dynamics/island_manager/persistent_islands.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"

namespace kelvo::physics {

struct SubstepGroup {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t additional_solver_iterations = 0;
  std::uint32_t additional_pgs_iterations = 0;
  friend constexpr bool operator==(const SubstepGroup&, const SubstepGroup&) = default;
};

class IslandManager {
public:
  // --- active set
  std::optional<std::uint32_t> awake_island() const { return awake_; }
  std::uint32_t version() const { return version_; }
  std::size_t island_count() const { return islands_.live_count(); }
  std::size_t island_slot_count() const { return islands_.slot_count(); }
  const std::vector<RigidBodyHandle>* island(std::uint32_t i) const { return islands_.get(i); }
  // The awake island's bodies in island order; empty when none is awake.
  std::span<const RigidBodyHandle> active_bodies() const;

  // Wakes a body; a body of a sleeping persistent island wakes all of it.
  // Ignored for a stale handle or a Fixed body.
  void wake_up(RigidBodySet& bodies, RigidBodyHandle h, bool strong);
  // A strong wake-up of the body when it would touch nothing but the
  // body's own sleep flag and timer (it is gone, fixed, or in the awake
  // island with a persistent island that is not asleep): such wake-ups
  // may run in any order. Returns whether it was (nothing done if not).
  bool wake_up_if_local(RigidBodySet& bodies, RigidBodyHandle h);
  void wake_up_island(RigidBodySet& bodies, std::uint32_t island);
  // Registers a changed body: places it in an island, gives it a
  // persistent island and wakes it when its sleep state or kind changed.
  // A Fixed body leaves every island.
  void track_body(RigidBodyHandle h, RigidBodySet& bodies);
  // Whether track_body wakes the (non-fixed) body: only then does it
  // write the body's activation state.
  static bool tracking_wakes(const RigidBody& b) {
    return (b.changes & (body_changes::SLEEP_CHANGED | body_changes::KIND_CHANGED)) != 0 && b.enabled && !b.sleeping;
  }
  // The body left the set (or stopped being simulated); `links` are the
  // links it had.
  void remove_body(RigidBodyHandle h, IslandLinks links, RigidBodySet& bodies);

  // --- persistent islands
  PersistentIslands& persistent() { return persistent_; }
  const PersistentIslands& persistent() const { return persistent_; }

  // Wakes (strongly) the bodies the joint sets asked to wake.
  void wake_joint_bodies(RigidBodySet& bodies, ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints);
  // Drains the joint logs into the persistent islands: detached joints
  // lose their edge; attached ones wake a sleeping side and gain it;
  // changed multibodies rebuild their chains.
  void apply_joint_changes(RigidBodySet& bodies, ImpulseJointSet* impulse_joints, MultibodyJointSet* multibody_joints);

  // Re-links the listed soft bodies into the persistent islands: a live
  // one gets its cluster-proxy chain and attachment edges anew, a removed
  // one loses them (the split decides what falls apart).
  void apply_soft_body_changes(RigidBodySet& bodies, const SoftBodySet& soft_bodies,
                               std::span<const SoftBodyHandle> changed);

  // Splits the split candidate by a union-find over its edges.
  void split_global(RigidBodySet& bodies);
  // Consumes the split queue with bounded local searches.
  void split_local(RigidBodySet& bodies, const IslandContext& ctx, float length_unit);

  // Rebuilds every persistent island from the bodies and the context's
  // contacts and joints; returns the sleeping bodies that ended up in awake
  // islands (the step wakes them).
  std::vector<RigidBodyHandle> full_rebuild(RigidBodySet& bodies, const IslandContext& ctx);

  // Per-substep sleep pass over the active bodies. `forget_contacts` takes
  // each collider of a body that fell asleep out of the solver graph.
  // Returns the bodies to wake after a full rebuild.
  std::vector<RigidBodyHandle> sleep_pass(RigidBodySet& bodies, const IslandContext& ctx, float length_unit,
                                          float dt, const std::function<void(ColliderHandle)>& forget_contacts);

  // --- substep groups
  void build_substep_groups(RigidBodySet& bodies, const IslandContext& ctx);
  const std::vector<SubstepGroup>& substep_groups() const { return groups_; }

private:
  std::uint32_t create_island(std::vector<RigidBodyHandle> bodies);
  void free_island(std::uint32_t i);
  void put_to_sleep(RigidBody& b);
  void split_persistent(RigidBodySet& bodies, std::uint32_t island);

  IslandSlots<std::vector<RigidBodyHandle>> islands_;
  std::optional<std::uint32_t> awake_;
  std::uint32_t version_ = 0;
  std::vector<SubstepGroup> groups_;
  PersistentIslands persistent_;
  ConnectivitySearch search_;

  // Scratch kept for its storage.
  struct SleepObservation {
    std::uint32_t island;
    bool quiet;
  };
  std::vector<SleepObservation> observations_;
  std::vector<std::uint32_t> uf_parent_;
  std::vector<std::uint32_t> uf_size_;
  std::vector<std::uint32_t> keys_;
  std::vector<RigidBodyHandle> scratch_bodies_;
  std::vector<InteractionKey> scratch_keys_;
};

}  // namespace kelvo::physics
