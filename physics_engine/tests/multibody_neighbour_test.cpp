// The multibody neighbour test: parent and child links joined without
// contacts are neighbours; links of different multibodies, or joined with
// contacts on, or not related, are not.

#include <gtest/gtest.h>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/narrow_phase/multibody_neighbour.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "multibody_world.hpp"

namespace kelvo::physics {
namespace {

using test::hinge_at;

RigidBodyHandle ball(PhysicsWorld& w, Vec3 at) { return test::ball_body(w, RigidBodyKind::Dynamic, at, 0.1f, true); }

TEST(MultibodyNeighbour, only_a_parent_and_child_joined_without_contacts_are_accepted) {
  PhysicsWorld w;
  // Chain a - b - c with contacts off on both joints, d - e with them on,
  // and a free body f.
  const RigidBodyHandle a = ball(w, {0.f, 1.f, 0.f});
  const RigidBodyHandle b = ball(w, {0.3f, 1.f, 0.f});
  const RigidBodyHandle c = ball(w, {0.6f, 1.f, 0.f});
  const RigidBodyHandle d = ball(w, {0.f, 2.f, 0.f});
  const RigidBodyHandle e = ball(w, {0.3f, 2.f, 0.f});
  const RigidBodyHandle f = ball(w, {0.f, 3.f, 0.f});
  const auto join = [&](RigidBodyHandle p, RigidBodyHandle q, bool contacts) {
    GenericJoint j = hinge_at(w, p, q, (w.bodies.index(p).position.translation + w.bodies.index(q).position.translation) * 0.5f);
    j.contacts_enabled = contacts;
    ASSERT_TRUE(w.multibody_joints.insert(p, q, j, false, true).has_value());
  };
  join(a, b, false);
  join(b, c, false);
  join(d, e, true);
  struct Case {
    RigidBodyHandle asking, neighbour;
    bool accepted;
  };
  const Case cases[] = {
      {a, b, true},  {b, a, true},  {b, c, true}, {c, b, true},
      {a, c, false},  // two links apart
      {d, e, false}, {e, d, false},  // contacts on
      {b, e, false}, {a, d, false},  // different multibodies
      {a, f, false}, {f, a, false},  // not a link
      {a, a, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(multibody_link_neighbour_check(w.multibody_joints, k.asking, k.neighbour), k.accepted)
        << k.asking.index << " " << k.neighbour.index;
}

// A change to one link's collider wakes what touches it through the
// contact graph, but not the link joined to it without contacts: that
// one's sleep timer keeps running.
TEST(MultibodyNeighbour, a_changed_link_restarts_the_sleep_timer_of_a_touching_body_but_not_of_its_contactless_neighbour) {
  PhysicsWorld w;
  w.gravity = {};
  const auto sleeper = [&](Vec3 at) {
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = Isometry::from_translation(at);
    const RigidBodyHandle h = w.bodies.insert(b.build().value());
    EXPECT_TRUE(w.colliders.insert_attached(ColliderBuilder::with_shape(geometry::make_ball(0.2f)).build().value(), h,
                                            w.bodies)
                    .has_value());
    return h;
  };
  const RigidBodyHandle a = sleeper({0.f, 1.f, 0.f});
  const RigidBodyHandle b = sleeper({0.3f, 1.f, 0.f});
  // Touching a within the prediction distance, not linked.
  const RigidBodyHandle d = sleeper({-0.401f, 1.f, 0.f});
  GenericJoint j = hinge_at(w, a, b, {0.15f, 1.f, 0.f});
  j.contacts_enabled = false;
  ASSERT_TRUE(w.multibody_joints.insert(a, b, j, false, true).has_value());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.step().has_value());
  const float b_before = w.bodies.index(b).sleep_timer;
  const float d_before = w.bodies.index(d).sleep_timer;
  ASSERT_GT(b_before, 0.1f);
  ASSERT_GT(d_before, 0.1f);
  ASSERT_FALSE(w.bodies.index(b).sleeping);

  const ColliderHandle changed = w.bodies.index(a).colliders.front();
  w.colliders.get_mut(changed)->set_shape(geometry::make_ball(0.2f));
  ASSERT_TRUE(w.step().has_value());
  EXPECT_GT(w.bodies.index(b).sleep_timer, b_before);
  EXPECT_LT(w.bodies.index(d).sleep_timer, d_before);
}

}  // namespace
}  // namespace kelvo::physics
