/*
 * Stores impulse joints as edges of a graph whose nodes are bodies. A handle reaches its joint
 * through slots_, which holds the current edge index, while a body reaches its joints through its
 * node index. Both kinds of index can change on removal, so the tables are repaired whenever an
 * edge or node goes. Changes to joints are queued as attach and detach events, with bodies to wake
 * queued beside them. select_active_joints then picks the joints to solve, reusing its previous
 * answer while the change count and the island version stand still.
 */
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"

#include <algorithm>
#include <string>

#include "fw/core/fatal.hpp"

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

namespace {
constexpr std::size_t INSERTION_SORT_LIMIT = 20;
}

std::uint32_t ImpulseJointSet::body_node(RigidBodyHandle body) const {
  const std::uint32_t* n = body_nodes_.get(body);
  return n == nullptr ? NO_INDEX : *n;
}

std::uint32_t ImpulseJointSet::ensure_node(RigidBodyHandle body) {
  std::uint32_t& n = body_nodes_.ensure_element_exists(body, NO_INDEX);
  // NO_INDEX marks a table entry that has no graph node yet, so a body gets its node with its
  // first joint.
  if (n == NO_INDEX) n = graph_.add_node(body);
  return n;
}

const ImpulseJoint& ImpulseJointSet::joint_at(std::uint32_t e) const {
  if (e >= graph_.edge_count())
    fw::fatal("index out of bounds: the len is " + std::to_string(graph_.edge_count()) + " but the index is " +
              std::to_string(e));
  return graph_.edge(e).weight;
}

ImpulseJoint& ImpulseJointSet::joint_at_mut(std::uint32_t e) {
  if (e >= graph_.edge_count())
    fw::fatal("index out of bounds: the len is " + std::to_string(graph_.edge_count()) + " but the index is " +
              std::to_string(e));
  return graph_.edge_mut(e).weight;
}

// The last edge moves into the gap at e, so its slot must be pointed there. With five edges,
// removing 1 renumbers edge 4 to 1, while removing 4 needs no repair. The removed joint's own slot
// is left to the caller.
ImpulseJoint ImpulseJointSet::remove_edge(std::uint32_t e) {
  ImpulseJoint j = *graph_.remove_edge(e);
  if (e < graph_.edge_count()) slots_.index_mut(graph_.edge(e).weight.handle) = e;
  return j;
}

void ImpulseJointSet::log_attached_or_detached(const ImpulseJoint& j) {
  if (j.data.enabled == JointEnabled::Enabled)
    events.push_back({JointGraphEventKind::JointAttached, j.handle, j.body1, j.body2});
  else
    events.push_back({JointGraphEventKind::JointDetached, j.handle, {}, {}});
}

ImpulseJointHandle ImpulseJointSet::insert(RigidBodyHandle body1, RigidBodyHandle body2, GenericJoint data,
                                           bool wake_up) {
  note_change();
  // The joint stores its own handle, so the slot is reserved with NO_INDEX first and filled once
  // the edge exists.
  const ImpulseJointHandle h = slots_.insert(NO_INDEX);
  ImpulseJoint j;
  j.data = data;
  j.body1 = body1;
  j.body2 = body2;
  j.handle = h;
  const std::uint32_t n1 = ensure_node(body1);
  const std::uint32_t n2 = ensure_node(body2);
  slots_.index_mut(h) = graph_.add_edge(n1, n2, j);
  if (wake_up) {
    to_wake_up.push_back(body1);
    to_wake_up.push_back(body2);
  }
  jointed_pairs.insert({body1, body2});
  if (data.enabled == JointEnabled::Enabled) events.push_back({JointGraphEventKind::JointAttached, h, body1, body2});
  return h;
}

std::optional<ImpulseJoint> ImpulseJointSet::remove(ImpulseJointHandle h, bool wake_up) {
  note_change();
  // The slot goes first, so an unknown or already removed handle ends here with no event and no
  // wake-up.
  const std::optional<std::uint32_t> e = slots_.remove(h);
  if (!e || *e >= graph_.edge_count()) return std::nullopt;
  if (wake_up) {
    const auto& edge = graph_.edge(*e);
    to_wake_up.push_back(graph_.node(edge.source).weight);
    to_wake_up.push_back(graph_.node(edge.target).weight);
  }
  ImpulseJoint j = remove_edge(*e);
  events.push_back({JointGraphEventKind::JointDetached, h, {}, {}});
  return j;
}

// Keeps the handle valid while the joint moves to a new edge. The same pair in the same order
// returns early without events; swapping body1 and body2 counts as a change.
ImpulseJoint* ImpulseJointSet::reattach(ImpulseJointHandle h, RigidBodyHandle body1, RigidBodyHandle body2,
                                        bool wake_up) {
  note_change();
  const std::uint32_t* e = slots_.get(h);
  if (e == nullptr) return nullptr;
  ImpulseJoint& current = graph_.edge_mut(*e).weight;
  if (current.body1 == body1 && current.body2 == body2) return &current;
  ImpulseJoint j = remove_edge(*e);
  const RigidBodyHandle old1 = j.body1;
  const RigidBodyHandle old2 = j.body2;
  const std::uint32_t n1 = ensure_node(body1);
  const std::uint32_t n2 = ensure_node(body2);
  j.body1 = body1;
  j.body2 = body2;
  const std::uint32_t ne = graph_.add_edge(n1, n2, j);
  // remove_edge did not touch this joint's slot, which still holds the old index until this write.
  slots_.index_mut(h) = ne;
  // The former bodies lose a constraint and the new ones gain one, so all four are queued.
  if (wake_up) to_wake_up.insert(to_wake_up.end(), {old1, old2, body1, body2});
  jointed_pairs.insert({body1, body2});
  // Detach precedes attach so that events read in order end with the joint attached to its new
  // pair. A joint that is not enabled gets the detach alone.
  events.push_back({JointGraphEventKind::JointDetached, h, {}, {}});
  if (j.data.enabled == JointEnabled::Enabled) events.push_back({JointGraphEventKind::JointAttached, h, body1, body2});
  return &graph_.edge_mut(ne).weight;
}

const ImpulseJoint* ImpulseJointSet::get(ImpulseJointHandle h) const {
  const std::uint32_t* e = slots_.get(h);
  return e == nullptr ? nullptr : &graph_.edge(*e).weight;
}

ImpulseJoint* ImpulseJointSet::get_mut(ImpulseJointHandle h, bool wake_up) {
  note_change();
  const std::uint32_t* e = slots_.get(h);
  if (e == nullptr) return nullptr;
  ImpulseJoint& j = graph_.edge_mut(*e).weight;
  // The handle is recorded whether or not the caller writes through the pointer; export_changes
  // later turns it into an event.
  modified_joints.push_back(h);
  if (wake_up) {
    to_wake_up.push_back(j.body1);
    to_wake_up.push_back(j.body2);
  }
  return &j;
}

std::vector<ImpulseJointHandle> ImpulseJointSet::remove_joints_attached_to_rigid_body(RigidBodyHandle body) {
  std::vector<ImpulseJointHandle> removed;
  const std::uint32_t node = body_node(body);
  if (node == NO_INDEX) return removed;
  body_nodes_.remove(body, NO_INDEX);
  for (const auto& [b1, b2, joint] : graph_.node_interactions(node)) {
    (void)b1;
    (void)b2;
    const ImpulseJointHandle h = joint.handle;
    removed.push_back(h);
    // The edge index is looked up afresh for each joint, because an earlier removal in this loop
    // may have renumbered the edge.
    const std::optional<std::uint32_t> e = slots_.remove(h);
    if (!e) fw::fatal("No element at index");
    const ImpulseJoint j = remove_edge(*e);
    to_wake_up.push_back(j.body1);
    to_wake_up.push_back(j.body2);
    events.push_back({JointGraphEventKind::JointDetached, h, {}, {}});
  }
  graph_.remove_node(node);
  // The last node takes over the freed index, so the body it stands for must be mapped to that
  // index. If the removed node was itself the last, nothing moved.
  if (node < graph_.node_count()) {
    const RigidBodyHandle moved = graph_.node(node).weight;
    body_nodes_.insert(moved, node);
  }
  return removed;
}

void ImpulseJointSet::propagate_body_enabled(RigidBodyHandle body, bool enabled) {
  note_change();
  const std::uint32_t n = body_node(body);
  if (n == NO_INDEX) return;
  graph_.for_each_interaction(n, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t e) {
    ImpulseJoint& j = graph_.edge_mut(e).weight;
    // Only joints disabled through a body are switched back on; one disabled for another reason
    // keeps its state. Joints already in the wanted state produce no event.
    if (enabled && j.data.enabled == JointEnabled::DisabledByAttachedBody) {
      j.data.enabled = JointEnabled::Enabled;
      events.push_back({JointGraphEventKind::JointAttached, j.handle, src, dst});
    } else if (!enabled && j.data.enabled == JointEnabled::Enabled) {
      j.data.enabled = JointEnabled::DisabledByAttachedBody;
      events.push_back({JointGraphEventKind::JointDetached, j.handle, {}, {}});
    }
  });
}

void ImpulseJointSet::re_register_body_joints(RigidBodyHandle body) {
  note_change();
  const std::uint32_t n = body_node(body);
  if (n == NO_INDEX) return;
  graph_.for_each_interaction(n, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t e) {
    const ImpulseJoint& j = graph_.edge(e).weight;
    // Every joint of the body is detached, but only enabled ones are attached again, so a consumer
    // rebuilds its entry from scratch.
    events.push_back({JointGraphEventKind::JointDetached, j.handle, {}, {}});
    if (j.data.enabled == JointEnabled::Enabled)
      events.push_back({JointGraphEventKind::JointAttached, j.handle, src, dst});
  });
}

void ImpulseJointSet::jointed_bodies(RigidBodyHandle body, std::vector<RigidBodyHandle>& out) const {
  const std::uint32_t n = body_node(body);
  if (n == NO_INDEX) return;
  graph_.for_each_interaction(n, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t) {
    // Appends without clearing, and a body tied by two joints appears twice.
    out.push_back(src == body ? dst : src);
  });
}

void ImpulseJointSet::rebase_body_frames(RigidBodyHandle body, const Isometry& t) {
  note_change();
  const std::uint32_t n = body_node(body);
  if (n == NO_INDEX) return;
  graph_.for_each_interaction(n, [&](const RigidBodyHandle&, const RigidBodyHandle&, std::uint32_t e) {
    ImpulseJoint& j = graph_.edge_mut(e).weight;
    // The ends are tested separately, so a joint with this body on both sides has both frames
    // rebased.
    if (j.body1 == body) j.data.local_frame1 = t * j.data.local_frame1;
    if (j.body2 == body) j.data.local_frame2 = t * j.data.local_frame2;
  });
}

void ImpulseJointSet::export_changes() {
  // The list is moved out, then cleared and moved back, which leaves it empty but keeps its
  // storage for the next round.
  std::vector<ImpulseJointHandle> taken = std::move(modified_joints);
  if (all_joints_changed) {
    all_joints_changed = false;
    // A full export covers every edge, so the individually recorded handles are dropped with it.
    for (const auto& edge : graph_.edges()) log_attached_or_detached(edge.weight);
  } else {
    for (const ImpulseJointHandle h : taken)
      if (const ImpulseJoint* j = get(h)) log_attached_or_detached(*j);
  }
  taken.clear();
  modified_joints = std::move(taken);
}

// On a cache hit out is left as passed in, so the caller must hand back the vector filled by the
// last selection. The same applies to solver_bodies, whose positions go stale when the island
// order changes.
void ImpulseJointSet::select_active_joints(const IslandManager& islands, const RigidBodySet& bodies,
                                           std::vector<std::uint32_t>& out) {
  if (selection_valid && selection_island_epoch == islands.version() && selection_change_count == change_count)
    return;
  selection_island_epoch = islands.version();
  selection_change_count = change_count;
  selection_valid = true;
  out.clear();
  const std::span<const RigidBodyHandle> awake = islands.active_bodies();
  std::vector<std::uint32_t>& edges = selection_scratch_;
  edges.clear();
  // With fewer than half the bodies awake, joints are gathered from the awake bodies; otherwise
  // all edges are scanned. For 100 bodies, 49 awake takes the first path and 50 the second.
  if (2 * awake.size() < bodies.len()) {
    for (const RigidBodyHandle h : awake)
      for_each_body_joint(h, [&](std::uint32_t e, const ImpulseJoint&) { edges.push_back(e); });
    if (edges.size() <= INSERTION_SORT_LIMIT) {
      for (std::size_t i = 1; i < edges.size(); ++i)
        for (std::size_t k = i; k > 0 && edges[k - 1] > edges[k]; --k) std::swap(edges[k - 1], edges[k]);
    } else {
      std::sort(edges.begin(), edges.end());
    }
    // A joint between two awake bodies is gathered from both ends. Sorting brings the copies
    // together for removal and gives the same ascending order as the full scan.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  } else {
    for (std::uint32_t e = 0; e < graph_.edge_count(); ++e) edges.push_back(e);
  }
  for (const std::uint32_t e : edges) {
    ImpulseJoint& j = graph_.edge_mut(e).weight;
    const RigidBody& b1 = bodies.index(j.body1);
    const RigidBody& b2 = bodies.index(j.body2);
    if (j.data.enabled != JointEnabled::Enabled) continue;
    // A joint is kept if at least one end is not fixed and no such end sleeps. A fixed end is
    // stored as NO_INDEX: fixed body1 with body2 at position 7 gives {NO_INDEX, 7}.
    if (b1.is_fixed()) {
      if (b2.is_fixed() || b2.sleeping) continue;
      j.solver_bodies = {NO_INDEX, b2.island_links.position};
    } else {
      if (b1.sleeping) continue;
      if (b2.is_fixed()) {
        j.solver_bodies = {b1.island_links.position, NO_INDEX};
      } else {
        if (b2.sleeping) continue;
        j.solver_bodies = {b1.island_links.position, b2.island_links.position};
      }
    }
    out.push_back(e);
  }
}

}  // namespace kelvo::physics
