#pragma once
// Small multibody scenes in a whole physics world: ball bodies, joints
// anchored at a world point, and a body-state snapshot for bit-identical
// repeat runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::test {

// A body that never sleeps; a dynamic one carries a ball collider of the
// mass given, which collides with nothing unless `collides`.
inline RigidBodyHandle ball_body(PhysicsWorld& w, RigidBodyKind kind, Vec3 at, float radius = 0.1f,
                                 bool collides = false, float mass = 1.f) {
  RigidBodyBuilder b;
  b.kind = kind;
  b.pose = Isometry::from_translation(at);
  b.can_sleep = false;
  const RigidBodyHandle h = w.bodies.insert(b.build().value());
  if (kind == RigidBodyKind::Dynamic) {
    ColliderBuilder cb = ColliderBuilder::with_shape(geometry::make_ball(radius));
    cb.mass(mass);
    if (!collides) cb.collision_groups = {0, 0, InteractionTestMode::And};
    EXPECT_TRUE(w.colliders.insert_attached(cb.build().value(), h, w.bodies).has_value());
  }
  return h;
}

// A joint with the given locked axes whose anchor is `anchor` in world
// space (bodies at their creation poses, unrotated).
inline GenericJoint joint_at(const PhysicsWorld& w, RigidBodyHandle a, RigidBodyHandle b, Vec3 anchor,
                             std::uint8_t locked) {
  GenericJoint j = GenericJoint::with_locked_axes(locked);
  j.local_frame1 = Isometry::from_translation(anchor - w.bodies.index(a).position.translation);
  j.local_frame2 = Isometry::from_translation(anchor - w.bodies.index(b).position.translation);
  return j;
}

// A hinge about z.
inline GenericJoint hinge_at(const PhysicsWorld& w, RigidBodyHandle a, RigidBodyHandle b, Vec3 anchor) {
  return joint_at(w, a, b, anchor, 0x1f);
}

// Poses and velocities of every body, in set order.
inline std::vector<float> body_state(const PhysicsWorld& w) {
  std::vector<float> state;
  w.bodies.for_each([&](RigidBodyHandle, const RigidBody& b) {
    for (float v : {b.position.translation.x, b.position.translation.y, b.position.translation.z, b.position.rotation.x,
                    b.position.rotation.w, b.linvel.x, b.linvel.y, b.angvel.z})
      state.push_back(v);
  });
  return state;
}

}  // namespace kelvo::physics::test
