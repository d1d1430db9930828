#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

std::vector<Multibody> Multibody::split_at_link(std::uint32_t t) const {
  std::vector<Multibody> out;
  std::vector<std::uint32_t> result(links.size(), NO_INDEX);
  std::vector<std::uint32_t> index(links.size(), NO_INDEX);
  for (std::uint32_t i = 0; i < links.size(); ++i) {
    MultibodyLink link = links[i];
    const bool new_root = i == 0 || i == t || link.parent == NO_INDEX || link.parent >= i;
    if (new_root) {
      result[i] = static_cast<std::uint32_t>(out.size());
      out.push_back(Multibody{{}, self_contacts_enabled});
      // A cut root is held where it is until the dynamics give it a free
      // joint (all six axes locked here).
      link.joint = GenericJoint::with_locked_axes(0x3f);
      link.parent = NO_INDEX;
    } else {
      result[i] = result[link.parent];
      link.parent = index[link.parent];
    }
    index[i] = static_cast<std::uint32_t>(out[result[i]].links.size());
    out[result[i]].links.push_back(link);
  }
  return out;
}

void MultibodyJointSet::drop_link_entry(RigidBodyHandle body) {
  MultibodyLinkEntry* e = body_links_.get_mut(body);
  if (e == nullptr) return;
  const std::uint32_t node = e->graph_node;
  body_links_.remove(body, MultibodyLinkEntry{});
  if (node == NO_INDEX) return;
  graph_.remove_node(node);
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
  const std::uint32_t p = mb->links[l].parent;
  if (p == NO_INDEX) return;  // the root: the whole multibody is gone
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
    if (part.links.size() == 1) {
      drop_link_entry(part.links[0].body);
      continue;
    }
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
  std::vector<RigidBodyHandle> joints;
  graph_.for_each_interaction(e->graph_node, [&](const RigidBodyHandle& src, const RigidBodyHandle& dst, std::uint32_t) {
    joints.push_back(dst);
    to_wake_up.push_back(src);
    to_wake_up.push_back(dst);
  });
  for (const RigidBodyHandle j : joints) remove(j, true);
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
    if (mb.links[i].parent != NO_INDEX) graph_.add_edge(nodes[mb.links[i].parent], nodes[i], NoWeight{});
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
