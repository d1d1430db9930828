#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

RigidBodyHandle ball(PhysicsWorld& w, RigidBodyKind kind, Vec3 at, float radius = 0.1f) {
  RigidBodyBuilder b;
  b.kind = kind;
  b.pose = Isometry::from_translation(at);
  b.can_sleep = false;
  const RigidBodyHandle h = w.bodies.insert(b.build().value());
  if (kind == RigidBodyKind::Dynamic) {
    ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_ball(radius));
    cb.mass(1.f);
    EXPECT_TRUE(w.colliders.insert_attached(cb.build().value(), h, w.bodies).has_value());
  }
  return h;
}

// A hinge about z with its anchor at `anchor` (bodies unrotated).
GenericJoint hinge_at(const PhysicsWorld& w, RigidBodyHandle parent, RigidBodyHandle child, Vec3 anchor) {
  GenericJoint j = GenericJoint::with_locked_axes(0x1f);
  j.local_frame1 = Isometry::from_translation(anchor - w.bodies.index(parent).position.translation);
  j.local_frame2 = Isometry::from_translation(anchor - w.bodies.index(child).position.translation);
  return j;
}

float lowest_collider_point(const PhysicsWorld& w, RigidBodyHandle body) {
  float lowest = 3.4028235e38f;
  for (const ColliderHandle c : w.bodies.index(body).colliders) {
    const Collider* col = w.colliders.get(c);
    if (col != nullptr) lowest = std::min(lowest, col->compute_aabb().mins.y);
  }
  return lowest;
}

TEST(GenericContacts, a_free_two_link_multibody_comes_to_rest_on_the_ground_box) {
  PhysicsWorld w;
  scenes::add_ground(w, 10.f);
  // Two balls 0.3 m apart on a hinge, dropped from 0.5 m: both rest on
  // the box's top face (y = 0) at their radius.
  const RigidBodyHandle a = ball(w, RigidBodyKind::Dynamic, {0.f, 0.5f, 0.f});
  const RigidBodyHandle b = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.5f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(a, b, hinge_at(w, a, b, {0.15f, 0.5f, 0.f}), false, true).has_value());
  for (int i = 0; i < 180; ++i) ASSERT_TRUE(w.step());
  for (const RigidBodyHandle h : {a, b}) {
    const RigidBody& body = w.bodies.index(h);
    EXPECT_NEAR(body.position.translation.y, 0.1f, 0.01f);
    EXPECT_LT(norm(body.linvel), 0.05f);
  }
  // The contacts were generic: the narrow phase lists them for links.
  EXPECT_FALSE(w.pipeline.solver().generic_contacts().empty());
}

TEST(GenericContacts, multibody_ragdolls_land_on_the_ground_and_stay_above_it) {
  PhysicsWorld w;
  const scenes::JointedScene s = scenes::multibody_ragdolls(w, 1, 2, 0.5f);
  ASSERT_GT(scenes::multibody_counts(w).multibodies, 0u);
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(w.step());
  for (const RigidBodyHandle h : s.bodies) {
    const RigidBody& b = w.bodies.index(h);
    ASSERT_TRUE(std::isfinite(b.position.translation.y));
    // Resting limbs sink no more than the contact softness allows.
    EXPECT_GT(lowest_collider_point(w, h), -0.02f);
    EXPECT_LT(b.position.translation.y, 1.6f);
  }
}

TEST(GenericContacts, a_link_swinging_into_a_free_ball_pushes_it_and_is_slowed) {
  PhysicsWorld w;
  w.gravity = {};
  // A pendulum bob swinging at 2 m/s along +x meets a free ball at rest.
  const RigidBodyHandle anchor = ball(w, RigidBodyKind::Fixed, {0.f, 1.f, 0.f});
  const RigidBodyHandle bob = ball(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(anchor, bob, hinge_at(w, anchor, bob, {0.f, 1.f, 0.f}), false, true).has_value());
  Multibody* mb = w.multibody_joints.get_multibody_mut(w.multibody_joints.get(bob)->multibody);
  ASSERT_NE(mb, nullptr);
  // Hinge rate about z: v = ω × r with r = (0, −1, 0) gives v.x = ω.
  mb->velocities[mb->dof_count - 1] = 2.f;
  const RigidBodyHandle free = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.f, 0.f});
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.step());
  const RigidBody& pushed = w.bodies.index(free);
  EXPECT_GT(pushed.linvel.x, 0.5f);
  EXPECT_LT(std::fabs(mb->velocities[mb->dof_count - 1]), 1.5f);
  // Neither passed through the other.
  EXPECT_GT(pushed.position.translation.x - w.bodies.index(bob).position.translation.x, 0.19f);
}

TEST(GenericContacts, a_multibody_scene_with_ground_contacts_steps_bit_identically) {
  auto run = [] {
    PhysicsWorld w;
    scenes::multibody_ragdolls(w, 1, 2, 0.5f);
    for (int i = 0; i < 120; ++i) EXPECT_TRUE(w.step());
    std::vector<float> state;
    w.bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
      for (float v : {b.position.translation.x, b.position.translation.y, b.position.translation.z, b.position.rotation.x,
                      b.position.rotation.w, b.linvel.x, b.linvel.y, b.angvel.z})
        state.push_back(v);
    });
    return state;
  };
  const std::vector<float> a = run();
  const std::vector<float> b = run();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << i;
}

}  // namespace
}  // namespace kelvo::physics
