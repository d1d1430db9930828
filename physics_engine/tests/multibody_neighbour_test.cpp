// The multibody neighbour test: parent and child links joined without
// contacts are neighbours; links of different multibodies, or joined with
// contacts on, or not related, are not.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelvo::physics
