#pragma once
// Island fixtures: a table-backed contact graph that compacts like the
// narrow phase's (last edge moves into a removed slot), a world of bodies
// with one ball collider each, and the island checker.

#include <algorithm>
#include <map>
#include <set>

#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "test_world.hpp"

namespace kelvo::physics::test {

class TableContacts final : public ContactGraphView {
public:
  struct Edge {
    ColliderHandle c1, c2;
    RigidBodyHandle b1, b2;
    bool active = true;
  };
  std::vector<Edge> edges;

  std::uint32_t contact_edge_count() const override { return static_cast<std::uint32_t>(edges.size()); }
  bool edge_has_active_contacts(std::uint32_t e) const override { return edges[e].active; }
  std::pair<ColliderHandle, ColliderHandle> edge_colliders(std::uint32_t e) const override {
    return {edges[e].c1, edges[e].c2};
  }
  std::pair<RigidBodyHandle, RigidBodyHandle> edge_bodies(std::uint32_t e) const override {
    return {edges[e].b1, edges[e].b2};
  }
  void collider_edges(ColliderHandle c, std::vector<std::uint32_t>& out) const override {
    for (std::uint32_t e = 0; e < edges.size(); ++e)
      if (edges[e].c1 == c) out.push_back(e);
    for (std::uint32_t e = 0; e < edges.size(); ++e)
      if (edges[e].c2 == c && edges[e].c1 != c) out.push_back(e);
  }
};

struct IslandWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;
  TableContacts contacts;
  ImpulseJointSet joints;
  MultibodyJointSet multibodies;
  std::vector<RigidBodyHandle> body;
  std::vector<ColliderHandle> collider;

  IslandContext ctx() const {
    return IslandContext{
        .colliders = &colliders, .contacts = &contacts, .impulse_joints = &joints, .multibody_joints = &multibodies};
  }
  // The step's joint part: wake-ups, then the logs into the islands.
  void sync_joints() {
    islands.wake_joint_bodies(bodies, &joints, &multibodies);
    islands.apply_joint_changes(bodies, &joints, &multibodies);
  }

  RigidBodyHandle add_body(RigidBodyBuilder b = RigidBodyBuilder::dynamic()) {
    const RigidBodyHandle h = bodies.insert(body_of(b));
    collider.push_back(colliders.insert_attached(ball_collider(0.5f), h, bodies).value());
    body.push_back(h);
    islands.track_body(h, bodies);
    return h;
  }
  std::uint32_t connect(std::size_t i, std::size_t j) {
    const auto e = static_cast<std::uint32_t>(contacts.edges.size());
    contacts.edges.push_back({collider[i], collider[j], body[i], body[j], true});
    islands.persistent().add_contact_edge(bodies, e, body[i], body[j]);
    return e;
  }
  // Removes edge e the way the narrow phase does: the island forgets it,
  // then the graph moves its last edge into the hole.
  void disconnect(std::uint32_t e) {
    islands.persistent().remove_contact_edge(e);
    const auto last = static_cast<std::uint32_t>(contacts.edges.size() - 1);
    contacts.edges[e] = contacts.edges[last];
    contacts.edges.pop_back();
    islands.persistent().move_contact_edge_slot(e, last);
  }
  std::uint32_t island_of(std::size_t i) const { return bodies.index(body[i]).island_links.persistent; }
};

// Every link matches a list position, both views; every edge record's
// slot names it; every live non-fixed enabled body has a persistent island.
inline void check_islands(const IslandWorld& w) {
  const IslandManager& im = w.islands;
  for (std::uint32_t i = 0; i < im.island_slot_count(); ++i) {
    const auto* list = im.island(i);
    if (list == nullptr) continue;
    for (std::uint32_t p = 0; p < list->size(); ++p) {
      const IslandLinks& l = w.bodies.index((*list)[p]).island_links;
      ASSERT_EQ(l.island, i);
      ASSERT_EQ(l.position, p);
    }
  }
  const PersistentIslands& pi = im.persistent();
  std::size_t live = 0;
  for (std::uint32_t i = 0; i < pi.slot_count(); ++i) {
    const PersistentIsland* isl = pi.get(i);
    if (isl == nullptr) continue;
    ++live;
    ASSERT_FALSE(isl->bodies.empty());
    for (std::uint32_t p = 0; p < isl->bodies.size(); ++p) {
      const IslandLinks& l = w.bodies.index(isl->bodies[p]).island_links;
      ASSERT_EQ(l.persistent, i);
      ASSERT_EQ(l.persistent_position, p);
    }
    for (std::uint32_t p = 0; p < isl->contact_edges.size(); ++p) {
      const IslandSlot s = pi.contact_slot(isl->contact_edges[p].edge);
      ASSERT_EQ(s.island, i);
      ASSERT_EQ(s.position, p);
    }
    for (std::uint32_t p = 0; p < isl->keyed_edges.size(); ++p) {
      const auto s = pi.keyed_slot(isl->keyed_edges[p].key);
      ASSERT_TRUE(s.has_value());
      ASSERT_EQ(s->island, i);
      ASSERT_EQ(s->position, p);
    }
  }
  ASSERT_EQ(live, pi.live_count());
  w.bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    if (!b.is_fixed() && b.enabled) {
      ASSERT_NE(pi.get(b.island_links.persistent), nullptr);
    }
  });
}

}  // namespace kelvo::physics::test
