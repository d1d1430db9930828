/*
 * Builds ready-made bodies, colliders and poses for tests, compares vectors, and resets change
 * tracking between steps of a test.
 */
#pragma once
// Small fixtures shared by the physics tests.

#include <gtest/gtest.h>

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"

namespace kelvo::physics::test {

inline RigidBody body_of(RigidBodyBuilder b) { return b.build().value(); }

inline Collider ball_collider(float radius, Isometry pose = {}) {
  ColliderBuilder b = ColliderBuilder::with_shape(geometry::make_ball(radius));
  b.position = pose;
  return b.build().value();
}
inline Collider box_collider(Vec3 half, Isometry pose = {}) {
  ColliderBuilder b = ColliderBuilder::with_shape(geometry::make_cuboid(half));
  b.position = pose;
  return b.build().value();
}

inline Isometry at(float x, float y, float z) { return Isometry::from_translation({x, y, z}); }

// The tolerance is absolute and applies per axis. The checks are not fatal, so one call can report
// three axes.
inline void expect_near(Vec3 a, Vec3 b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Clears the change flags and lists the way the step does after its
// user-change pass.
inline void settle(RigidBodySet& bodies, ColliderSet& colliders) {
  // The lists say which flags to clear, so they must be emptied last; otherwise set flags would
  // stay behind. A handle that no longer finds its object is skipped.
  for (const RigidBodyHandle h : bodies.modified().handles())
    if (RigidBody* b = bodies.get_mut_internal(h)) b->changes = 0;
  for (const ColliderHandle h : colliders.modified().handles())
    if (Collider* c = colliders.get_mut_internal(h)) c->changes = 0;
  bodies.modified_mut().clear();
  colliders.modified_mut().clear();
  colliders.clear_removed();
}

}  // namespace kelvo::physics::test
