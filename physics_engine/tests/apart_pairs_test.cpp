// Box pairs beyond the prediction distance: the pair update may decide
// "apart" on its own, and must then leave the pair, its events and its
// manifold as the manifold generation would.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision_world.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"

namespace kelvo::physics::test {
namespace {

// Whether the manifold generation itself gives the two colliders a point.
bool generation_finds_points(const CollisionWorld& w, ColliderHandle a, ColliderHandle b) {
  const Collider& c1 = w.colliders.index(a);
  const Collider& c2 = w.colliders.index(b);
  geometry::ContactManifold scratch;
  return geometry::update_convex_manifold(geometry::inv_mul(c1.position, c2.position), c1.shape.get(), c2.shape.get(),
                                          w.params.prediction_distance() + c1.contact_skin + c2.contact_skin, scratch);
}

std::size_t point_count(const ContactPair& p) {
  std::size_t n = 0;
  for (const PairManifold& m : p.manifolds()) n += m.points.size();
  return n;
}

// Collider 2's pose for a gap `g` along the pair's separating direction.
using Placement = Isometry (*)(float g);

struct Case {
  const char* name;
  Placement place;
};

// Faces apart along x; the gap is along a face axis of both boxes.
Isometry beside(float g) { return Isometry{Quat::from_axis_angle(Vec3::unit_y(), 0.01f), {1.f + g, 0.02f, 0.f}}; }
// Diagonal neighbours as in a packed block: edges facing each other.
Isometry diagonal(float g) { return at(1.f + g, 1.f + g, 0.f); }
// Turned 45° about z and above the other box's edge: no face axis of the
// turned box separates them as well as the gap does, so the pair is left
// to the full test near the prediction distance.
Isometry turned(float g) {
  return Isometry{Quat::from_axis_angle(Vec3::unit_z(), 0.785398f), {0.f, 0.5f + std::sqrt(0.5f) + g, 0.f}};
}

TEST(ApartPairs, pairs_crossing_the_prediction_distance_both_ways_keep_points_and_events) {
  const std::vector<Case> cases{{"beside", beside}, {"diagonal", diagonal}, {"turned", turned}};
  // Gaps around the prediction distance (0.02), in the order visited:
  // out from touching, far out, then back in by small steps.
  const std::vector<float> gaps{0.f, 0.0199f, 0.0201f, 0.03f, 0.05f, 0.0205f, 0.02001f, 0.0199f, 0.01f, 0.05f, 0.f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollisionWorld w;
    w.params.contact_recycling = false;  // every step a full update
    const auto [a, ca] = w.cube(at(0, 0, 0));
    const auto [b, cb] = w.cube(c.place(gaps[0]));
    (void)a;
    w.colliders.get_mut(ca)->active_events = active_events::COLLISION_EVENTS;
    bool touching = false;
    std::size_t expected_events = 0;
    for (const float g : gaps) {
      SCOPED_TRACE(g);
      w.move(b, c.place(g));
      w.step();
      const ContactPair* pair = w.narrow_phase.contact_pair(ca, cb);
      ASSERT_NE(pair, nullptr);
      const bool points = generation_finds_points(w, ca, cb);
      EXPECT_EQ(point_count(*pair) != 0, points);
      EXPECT_EQ(pair->has_contacts(), points);
      if (points != touching) ++expected_events;
      touching = points;
      ASSERT_EQ(w.events.collisions.size(), expected_events);
      if (expected_events != 0) {
        EXPECT_EQ(w.events.collisions.back().kind,
                  touching ? CollisionEventKind::Started : CollisionEventKind::Stopped);
      }
      // An empty manifold still follows collider 1: its world normal is
      // its local normal turned by collider 1's rotation.
      const PairManifold& m = pair->manifolds()[0];
      const Vec3 n = w.colliders.index(ca).position.rotation.rotate(m.local_n1);
      EXPECT_EQ(m.normal.x, n.x);
      EXPECT_EQ(m.normal.y, n.y);
      EXPECT_EQ(m.normal.z, n.z);
    }
    EXPECT_GE(expected_events, 4u);
  }
}

// A solver-contact hook sees every full update of its pair, apart or not.
TEST(ApartPairs, a_solver_contact_hook_still_sees_a_pair_apart_beyond_the_prediction_distance) {
  struct Counting final : PhysicsHooks {
    mutable int calls = 0;
    mutable std::size_t contacts = 0;
    void modify_solver_contacts(ContactEditInput& in) const override {
      ++calls;
      contacts += in.solver_contacts->size();
    }
  };
  CollisionWorld w;
  w.params.contact_recycling = false;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(1.05f, 0, 0));
  (void)a;
  w.colliders.get_mut(cb)->active_hooks = active_hooks::MODIFY_SOLVER_CONTACTS;
  Counting hooks;
  for (int i = 0; i < 3; ++i) {
    w.move(b, at(1.05f + 0.001f * static_cast<float>(i), 0, 0));
    w.step(&hooks);
  }
  ASSERT_NE(w.narrow_phase.contact_pair(ca, cb), nullptr);
  EXPECT_FALSE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());
  EXPECT_EQ(hooks.calls, 3);
  EXPECT_EQ(hooks.contacts, 0u);
}

// A box that grows between two passes is judged by its new size at once.
TEST(ApartPairs, a_shape_changed_between_passes_is_judged_by_its_new_size) {
  CollisionWorld w;
  const auto [a, ca] = w.cube(at(0, 0, 0));
  const auto [b, cb] = w.cube(at(1.05f, 0, 0));
  (void)a;
  (void)b;
  w.step();
  w.step();
  ASSERT_NE(w.narrow_phase.contact_pair(ca, cb), nullptr);
  EXPECT_FALSE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());
  w.colliders.get_mut(cb)->set_shape(geometry::make_cuboid(Vec3::splat(0.56f)));
  w.step();
  EXPECT_TRUE(w.narrow_phase.contact_pair(ca, cb)->has_contacts());
  EXPECT_EQ(point_count(*w.narrow_phase.contact_pair(ca, cb)), 4u);
}

}  // namespace
}  // namespace kelvo::physics::test
