/*
 * Keeps jointed bodies grouped into trees called multibodies, with an entry that leads from a body
 * to its link and a graph whose edges run from parent body to child body. A joint has no handle of
 * its own: the child's body handle names it. Insertion gives a free body a multibody of its own
 * and then grafts the second tree onto the first, while removal takes the multibody out and stores
 * the pieces again under new handles. Storage, entries and graph describe one structure, so an
 * edit has to update them together.
 */
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"

#include <algorithm>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"

namespace kelvo::physics {

void MultibodyJointSet::drop_link_entry(RigidBodyHandle body) {
  MultibodyLinkEntry* e = body_links_.get_mut(body);
  if (e == nullptr) return;
  const std::uint32_t node = e->graph_node;
  body_links_.remove(body, MultibodyLinkEntry{});
  if (node == NO_INDEX) return;
  graph_.remove_node(node);
  // Removing a node can put another one at its index, so if the index is still in use, the body
  // now stored there gets its entry corrected. With nodes 0 to 3, dropping 1 can leave the old
  // node 3 at index 1; dropping 3 leaves nothing to correct.
  if (node < graph_.node_count())
    if (MultibodyLinkEntry* moved = body_links_.get_mut(graph_.node(node).weight)) moved->graph_node = node;
}

void MultibodyJointSet::remove(RigidBodyHandle joint, bool wake_up) {
  const MultibodyLinkEntry* entry = body_links_.get(joint);
  if (entry == nullptr) return;
  const MultibodyHandle mh = entry->multibody;
  const std::uint32_t l = entry->link;
  const std::uint32_t n = entry->graph_node;
  ++change_count;
  std::optional<Multibody> mb = multibodies_.remove(mh);
  if (!mb) fw::fatal("No element at index");
  changed_multibodies.push_back(mh);
  if (l >= mb->links.size()) fw::fatal("No element at index");
  if (l == 0) {
    // The root: the whole articulation goes, and every body that was one
    // of its links becomes a plain body again (no entry, no node), so no
    // later removal meets an entry naming a multibody that is gone.
    for (const MultibodyLink& k : mb->links) drop_link_entry(k.body);
    return;
  }
  const std::uint32_t p = mb->links[l].parent;
  if (p >= mb->links.size()) fw::fatal("No element at index");
  const RigidBodyHandle parent_body = mb->links[p].body;
  const MultibodyLinkEntry* pe = body_links_.get(parent_body);
  if (pe == nullptr) fw::fatal("No element at index");
  if (pe->graph_node != NO_INDEX && n != NO_INDEX)
    if (const auto e = graph_.find_edge_undirected(pe->graph_node, n)) graph_.remove_edge(e->first);
  if (wake_up) {
    to_wake_up.push_back(joint);
    to_wake_up.push_back(parent_body);
  }
  for (Multibody& part : mb->split_at_link(l)) {
    // A piece of one link has no joint left, so its body gives up its entry and node. In a chain
    // 0-1-2, removing link 2 leaves {0, 1}, which is stored again, and {2}, which is dropped.
    if (part.links.size() == 1) {
      drop_link_entry(part.links[0].body);
      continue;
    }
    // The bodies are noted before the move gives the links away; a body's place in this list is
    // the link index its entry needs.
    std::vector<RigidBodyHandle> link_bodies;
    for (const MultibodyLink& k : part.links) link_bodies.push_back(k.body);
    const MultibodyHandle h = multibodies_.insert(std::move(part));
    for (std::uint32_t i = 0; i < link_bodies.size(); ++i)
      if (MultibodyLinkEntry* e = body_links_.get_mut(link_bodies[i])) {
        e->multibody = h;
        e->link = i;
      }
    changed_multibodies.push_back(h);
  }
}

void MultibodyJointSet::remove_joints_attached_to_rigid_body(RigidBodyHandle body) {
  const MultibodyLinkEntry* e = body_links_.get(body);
  if (e == nullptr || e->graph_node == NO_INDEX) return;
  // remove() edits the graph, so the joints are gathered before the first one goes. An edge ends
  // at the child, whose handle is also the joint's.
  std::vector<RigidBodyHandle> joints;
  graph_.for_each_interaction(e->graph_node, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t) {
    joints.push_back(dst);
    to_wake_up.push_back(src);
    to_wake_up.push_back(dst);
  });
  for (const RigidBodyHandle j : joints) remove(j, true);
  // A body left a link with no joint (a lone root, e.g. from a refused
  // insertion) must not outlive its body inside a multibody.
  if (body_links_.get(body) != nullptr) remove(body, true);
}

namespace {

// A motorised axis with limits clamps its motor to [min, max]: that range
// must exist.
bool motor_limits_valid(const GenericJoint& j) {
  for (std::size_t i = 0; i < 6; ++i) {
    const unsigned bit = 1u << i;
    if ((j.motor_axes & bit) == 0 || (j.limit_axes & bit) == 0 || (j.locked_axes & bit) != 0) continue;
    // The negated <= also refuses a NaN bound, since any comparison with NaN is false.
    if (!(j.limits[i].min <= j.limits[i].max)) return false;
  }
  return true;
}

}  // namespace

// Hangs body2's tree under body1's link and returns body2 as the joint's handle, or nullopt if the
// axes, the motor limits or the tree shape rule it out. Lone roots made before the shape check
// stay in the set when it refuses.
std::optional<RigidBodyHandle> MultibodyJointSet::insert(RigidBodyHandle body1, RigidBodyHandle body2,
                                                         const GenericJoint& data, bool kinematic, bool wake_up) {
  if (!MultibodyJoint::supported_angular_pattern(data.locked_axes) || !motor_limits_valid(data)) return std::nullopt;
  for (const RigidBodyHandle b : {body1, body2})
    if (!get(b)) insert_multibody(Multibody::new_rooted(b));
  const MultibodyLinkEntry e1 = *get(body1);
  const MultibodyLinkEntry e2 = *get(body2);
  // Either case would break the tree: two links of one multibody would close a loop, and a body2
  // that is not a root already has a parent.
  if (e1.multibody == e2.multibody || e2.link != 0) return std::nullopt;
  ++change_count;
  std::optional<Multibody> other = multibodies_.remove(e2.multibody);
  changed_multibodies.push_back(e2.multibody);
  Multibody& target = multibodies_.index_mut(e1.multibody);
  const std::size_t first = target.links.size();
  target.attach_subtree(std::move(*other), e1.link, MultibodyJoint(data, kinematic));
  // The grafted links sit behind the target's own, whose entries stay valid. A target of 3 links
  // taking in 2 gives them the indices 3 and 4.
  for (std::size_t i = first; i < target.links.size(); ++i) {
    MultibodyLinkEntry* e = body_links_.get_mut(target.links[i].body);
    e->multibody = e1.multibody;
    e->link = static_cast<std::uint32_t>(i);
  }
  graph_.add_edge(e1.graph_node, e2.graph_node, NoWeight{});
  changed_multibodies.push_back(e1.multibody);
  if (wake_up) {
    to_wake_up.push_back(body1);
    to_wake_up.push_back(body2);
  }
  return body2;
}

MultibodyHandle MultibodyJointSet::insert_multibody(Multibody mb) {
  ++change_count;
  std::vector<std::uint32_t> nodes;
  for (const MultibodyLink& l : mb.links) {
    MultibodyLinkEntry& e = body_links_.ensure_element_exists(l.body, MultibodyLinkEntry{});
    if (e.graph_node == NO_INDEX) e.graph_node = graph_.add_node(l.body);
    nodes.push_back(e.graph_node);
  }
  for (std::size_t i = 0; i < mb.links.size(); ++i)
    if (i != 0) graph_.add_edge(nodes[mb.links[i].parent], nodes[i], NoWeight{});
  std::vector<RigidBodyHandle> link_bodies;
  for (const MultibodyLink& l : mb.links) link_bodies.push_back(l.body);
  const MultibodyHandle h = multibodies_.insert(std::move(mb));
  for (std::uint32_t i = 0; i < link_bodies.size(); ++i) {
    MultibodyLinkEntry* e = body_links_.get_mut(link_bodies[i]);
    e->multibody = h;
    e->link = i;
  }
  changed_multibodies.push_back(h);
  return h;
}

void MultibodyJointSet::sync_link_poses(RigidBodySet& bodies) {
  multibodies_.for_each_mut([&](MultibodyHandle h, Multibody& mb) {
    if (!mb.forward_kinematics(bodies, true)) {
      // Warns once per run of failures: the flag drops when the kinematics succeed again, so a
      // later failure is reported anew.
      if (!mb.link_kind_warned)
        FW_WARN("kelvo::physics", "multibody {}:{} has a non-root link that is not dynamic; it stays as it is",
                h.index, h.generation);
      mb.link_kind_warned = true;
      return;
    }
    mb.link_kind_warned = false;
    mb.write_link_poses(bodies, true, false);
  });
}

void MultibodyJointSet::remember_substep_start() {
  multibodies_.for_each_mut([](MultibodyHandle, Multibody& mb) { mb.remember_substep_start(); });
}

void MultibodyJointSet::clamp_link_motion(RigidBodyHandle body, float t) {
  const auto e = get(body);
  // The negated comparison turns away NaN too; a t of 1 or more asks for no cut.
  if (!e || !(t < 1.f)) return;
  // A multibody has one clamp with the smallest t asked for: 0.7 and then 0.4 from two of its
  // links leaves 0.4, since the links are rewound together.
  for (LinkClamp& c : link_clamps_)
    if (c.multibody == e->multibody) {
      c.t = std::min(c.t, t);
      return;
    }
  link_clamps_.push_back({e->multibody, t});
}

void MultibodyJointSet::apply_link_clamps(RigidBodySet& bodies) {
  // A multibody removed since its clamp was recorded is skipped, and the list is emptied so that
  // no clamp applies twice.
  for (const LinkClamp& c : link_clamps_)
    if (Multibody* mb = multibodies_.get_mut(c.multibody)) mb->rewind_substep(c.t, bodies);
  link_clamps_.clear();
}

std::optional<MultibodyLinkEntry> MultibodyJointSet::get(RigidBodyHandle body) const {
  const MultibodyLinkEntry* e = body_links_.get(body);
  if (e == nullptr || !multibodies_.contains(e->multibody)) return std::nullopt;
  return *e;
}

std::optional<MultibodyJointRef> MultibodyJointSet::joint_between(RigidBodyHandle body1, RigidBodyHandle body2) const {
  const auto e1 = get(body1);
  const auto e2 = get(body2);
  if (!e1 || !e2 || e1->multibody != e2->multibody) return std::nullopt;
  const Multibody& mb = multibodies_.index(e1->multibody);
  // The joint belongs to whichever of the two is the child, so both directions are tried and the
  // result names that child.
  if (mb.links[e1->link].parent == e2->link) return MultibodyJointRef{e1->multibody, body1, e1->link};
  if (mb.links[e2->link].parent == e1->link) return MultibodyJointRef{e1->multibody, body2, e2->link};
  return std::nullopt;
}

void MultibodyJointSet::linked_bodies(RigidBodyHandle body, std::vector<RigidBodyHandle>& out) const {
  const MultibodyLinkEntry* e = body_links_.get(body);
  if (e == nullptr || e->graph_node == NO_INDEX) return;
  graph_.for_each_interaction(e->graph_node, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t) {
    out.push_back(src == body ? dst : src);
  });
}

}  // namespace kelvo::physics
