#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"

namespace kelvo::physics {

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
