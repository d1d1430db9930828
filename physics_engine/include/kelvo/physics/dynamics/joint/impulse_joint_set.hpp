#pragma once
// Impulse joints: constraints between two free bodies, kept as the edges
// of a joint graph whose nodes are bodies, behind generational handles.
// Handles stay valid while edges move: a slot only stores its joint's
// current edge index, rewritten when the graph compacts.
//
// The set logs what the step must learn: `events` (a joint takes part
// between its bodies, or stops), bodies to wake, pairs jointed this step.
// Every operation that may change a joint bumps `change_count` and drops
// the cached solver selection, whether or not its handle resolves.
//
// Cost: insert, remove, reattach O(1) in the graph; a body's reactions
// walk its joints. Single-threaded (the world's thread).
// Failure: stale handles make every operation a no-op returning none;
// broken invariants stop with "corrupt free list" or "No element at index".

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvo/physics/data/arena.hpp"
#include "kelvo/physics/data/coarena.hpp"
#include "kelvo/physics/data/graph.hpp"
#include "kelvo/physics/dynamics/joint/generic_joint.hpp"

namespace kelvo::physics {

class IslandManager;
class RigidBodySet;

struct ImpulseJoint {
  GenericJoint data;
  RigidBodyHandle body1;
  RigidBodyHandle body2;
  // Accumulated impulses per axis.
  std::array<float, 6> impulses{};
  ImpulseJointHandle handle;
  // Island positions of the two bodies in the current solve; all ones for
  // a side that is not solved (a fixed body).
  std::array<std::uint32_t, 2> solver_bodies{NO_INDEX, NO_INDEX};
  std::uint8_t solver_tag = 255;
};

enum class JointGraphEventKind : std::uint32_t { JointAttached = 0, JointDetached = 1 };

struct JointGraphEvent {
  JointGraphEventKind kind = JointGraphEventKind::JointAttached;
  ImpulseJointHandle joint;
  // Attached only.
  RigidBodyHandle body1;
  RigidBodyHandle body2;
  friend constexpr bool operator==(const JointGraphEvent&, const JointGraphEvent&) = default;
};

struct BodyPairHash {
  std::size_t operator()(const std::pair<RigidBodyHandle, RigidBodyHandle>& p) const {
    const std::uint64_t a = (std::uint64_t{p.first.index} << 32) | p.first.generation;
    const std::uint64_t b = (std::uint64_t{p.second.index} << 32) | p.second.generation;
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull + (a << 6)));
  }
};

class ImpulseJointSet {
public:
  using JointGraph = Graph<RigidBodyHandle, ImpulseJoint>;

  ImpulseJointHandle insert(RigidBodyHandle body1, RigidBodyHandle body2, GenericJoint data, bool wake_up);
  std::optional<ImpulseJoint> remove(ImpulseJointHandle h, bool wake_up);
  // Moves a joint to other bodies, keeping its handle, data and impulses.
  ImpulseJoint* reattach(ImpulseJointHandle h, RigidBodyHandle body1, RigidBodyHandle body2, bool wake_up);
  const ImpulseJoint* get(ImpulseJointHandle h) const;
  ImpulseJoint* get_mut(ImpulseJointHandle h, bool wake_up);
  bool contains(ImpulseJointHandle h) const { return slots_.contains(h); }
  std::size_t len() const { return slots_.len(); }

  // Removes every joint of a body (walk order); returns their handles.
  std::vector<ImpulseJointHandle> remove_joints_attached_to_rigid_body(RigidBodyHandle body);

  // --- reactions to body changes
  void propagate_body_enabled(RigidBodyHandle body, bool enabled);
  void re_register_body_joints(RigidBodyHandle body);
  void jointed_bodies(RigidBodyHandle body, std::vector<RigidBodyHandle>& out) const;
  // Redefines the body's frame by T without moving what is attached.
  void rebase_body_frames(RigidBodyHandle body, const Isometry& t);
  bool has_node(RigidBodyHandle body) const { return body_node(body) != NO_INDEX; }

  // Appends an event per modified joint (or per joint when
  // `all_joints_changed`) and empties `modified_joints`.
  void export_changes();
  // The joints to solve for the awake island, with their solver bodies;
  // the previous output stands while nothing changed.
  void select_active_joints(const IslandManager& islands, const RigidBodySet& bodies, std::vector<std::uint32_t>& out);

  // f(edge index, joint) for the joints of a body in walk order.
  template <class F>
  void for_each_body_joint(RigidBodyHandle body, F&& f) const {
    const std::uint32_t n = body_node(body);
    if (n == NO_INDEX) return;
    graph_.for_each_interaction(n, [&](const RigidBodyHandle&, const RigidBodyHandle&, std::uint32_t e) {
      f(e, graph_.edge(e).weight);
    });
  }
  const JointGraph& graph() const { return graph_; }
  // The joint at edge index e (the solver's joint index); an index at or
  // past the edge count stops the program.
  const ImpulseJoint& joint_at(std::uint32_t e) const;
  ImpulseJoint& joint_at_mut(std::uint32_t e);
  // The node of a body in the joint graph; NO_INDEX without one.
  std::uint32_t body_node(RigidBodyHandle body) const;
  // Bumps the change counter and drops the selection cache.
  void note_change() {
    ++change_count;
    selection_valid = false;
  }

  // --- logs consumed by the step
  std::vector<JointGraphEvent> events;
  std::vector<ImpulseJointHandle> modified_joints;
  std::vector<RigidBodyHandle> to_wake_up;
  std::unordered_set<std::pair<RigidBodyHandle, RigidBodyHandle>, BodyPairHash> jointed_pairs;
  std::uint32_t change_count = 0;
  bool all_joints_changed = false;
  bool selection_valid = false;
  std::uint32_t selection_island_epoch = 0;
  std::uint32_t selection_change_count = 0;

private:
  std::uint32_t ensure_node(RigidBodyHandle body);
  // Removes edge e and repoints the slot of the joint moved into it.
  ImpulseJoint remove_edge(std::uint32_t e);
  void log_attached_or_detached(const ImpulseJoint& j);

  Coarena<std::uint32_t> body_nodes_;
  Arena<std::uint32_t, ImpulseJointHandle> slots_;
  JointGraph graph_;
  // The edges gathered by the selection, kept for their capacity.
  std::vector<std::uint32_t> selection_scratch_;
};

}  // namespace kelvo::physics
