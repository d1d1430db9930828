/*
 * Checks how SolverBodies fills its parallel per-body arrays from an island, and how multibody
 * links move out of them into generalized coordinates. A call to prepare copies poses, velocities
 * and force increments into slots that follow the island's order. A later prepare_multibodies call
 * blanks the linked bodies' slots and fills the generalized velocities and increments instead, and
 * update_multibodies carries those velocities back to the bodies' next positions.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/solver/solver_bodies.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

using namespace test;

TEST(SolverBodies, new_is_empty_and_resize_appends_inert_entries_or_shortens) {
  SolverBodies s = SolverBodies::make_new();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.poses.empty() && s.flags.empty() && s.increments.empty() && s.generalized_velocities.empty());
  s.resize(4);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s.poses[3].rotation, geometry::Quat::identity());
  EXPECT_EQ(s.poses[3].inv_mass, (Vec3{}));
  EXPECT_EQ(s.poses[3].inv_inertia, geometry::SymMat3::zeros());
  // Written before the shrink, so the later check shows that resizing keeps the values of the
  // surviving entries.
  s.velocities[1].linear = {1.f, 2.f, 3.f};
  s.resize(2);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.velocities[1].linear, (Vec3{1.f, 2.f, 3.f}));
  EXPECT_EQ(s.poses.size(), 2u);
  EXPECT_EQ(s.flags.size(), 2u);
}

TEST(SolverBodies, prepare_pads_to_four_and_treats_fixed_and_sleeping_bodies_as_walls) {
  RigidBodySet bodies;
  ColliderSet colliders;
  std::vector<RigidBodyHandle> island;
  for (int i = 0; i < 5; ++i) {
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = at(float(i), 0.f, 0.f);
    b.linvel = {1.f, 0.f, 0.f};
    const RigidBodyHandle h = bodies.insert(body_of(b));
    ASSERT_TRUE(colliders.insert_attached(box_collider({0.5f, 0.5f, 0.5f}), h, bodies).has_value());
    island.push_back(h);
  }
  // Slot 1 must come out with zero inverse mass, so impulses cannot move this body although it was
  // built as dynamic.
  bodies.get_mut_internal(island[1])->sleeping = true;
  bodies.get_mut_internal(island[2])->force = {0.f, -10.f, 0.f};
  SolverBodies s;
  s.prepare(island, 0, bodies, 0.5f);
  // Five bodies round up to the next multiple of four, so slots 5 to 7 are padding with no body
  // behind them.
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s.increments.size(), 8u);
  EXPECT_EQ(s.gyroscopic.size(), 8u);
  EXPECT_EQ(s.poses[1].inv_mass, (Vec3{}));
  EXPECT_GT(s.poses[0].inv_mass.x, 0.f);
  EXPECT_EQ(s.poses[4].center, (Vec3{4.f, 0.f, 0.f}));
  EXPECT_EQ(s.velocities[3].linear, (Vec3{1.f, 0.f, 0.f}));
  // The increment is force times inverse mass times the step: -10 × 0.5 gives -5 times the inverse
  // mass.
  EXPECT_NEAR(s.increments[2].linear.y, -10.f * s.poses[2].inv_mass.y * 0.5f, 1e-6f);
  EXPECT_EQ(s.velocities[7], SolverVel{});
  EXPECT_TRUE(s.generalized_velocities.empty());
}

TEST(SolverBodies, multibody_links_leave_the_rigid_arrays_for_the_generalised_slices) {
  RigidBodySet bodies;
  ColliderSet colliders;
  std::vector<RigidBodyHandle> island;
  for (int i = 0; i < 5; ++i) {
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = at(float(i), 0.f, 0.f);
    b.linvel = {1.f, 0.f, 0.f};
    const RigidBodyHandle h = bodies.insert(body_of(b));
    ASSERT_TRUE(colliders.insert_attached(box_collider({0.5f, 0.5f, 0.5f}), h, bodies).has_value());
    island.push_back(h);
  }
  // Bodies 1 - 2 - 3: a free root with two hinges (8 dofs); 0 and 4 plain.
  MultibodyJointSet set;
  // Mask 0x1f sets five bits and leaves one of the six axes free, so each hinge adds one dof: 6
  // for the root plus 2 makes 8.
  GenericJoint hinge = GenericJoint::with_locked_axes(0x1f);
  // Bodies stand 1 m apart, so anchors at +0.5 and -0.5 coincide and the joints start without
  // error.
  hinge.local_frame1.translation = {0.5f, 0.f, 0.f};
  hinge.local_frame2.translation = {-0.5f, 0.f, 0.f};
  ASSERT_TRUE(set.insert(island[1], island[2], hinge, false, false));
  ASSERT_TRUE(set.insert(island[2], island[3], hinge, false, false));
  bodies.get_mut_internal(island[2])->force = {0.f, -10.f, 0.f};
  set.sync_link_poses(bodies);  // the step's start: the root takes its body's pose
  SolverBodies s;
  s.prepare(island, 0, bodies, 0.5f);
  // Must follow prepare, which has already written these bodies into the rigid arrays.
  s.prepare_multibodies(island, 0.5f, bodies, set);
  ASSERT_EQ(s.size(), 8u);
  ASSERT_EQ(s.multibodies.size(), 1u);
  EXPECT_EQ(s.multibodies[0].link, 0u);
  EXPECT_EQ(s.generalized_velocities.size(), 8u);
  EXPECT_EQ(s.generalized_increments.size(), 8u);
  // With zero velocity and inverse mass here, a link's motion is held only in the generalized
  // arrays and is not counted twice.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.velocities[static_cast<std::size_t>(i)], SolverVel{}) << i;
    EXPECT_EQ(s.poses[static_cast<std::size_t>(i)].inv_mass, (Vec3{})) << i;
  }
  EXPECT_EQ(s.velocities[4].linear, (Vec3{1.f, 0.f, 0.f}));
  // The pulled link gives the multibody a downward increment.
  EXPECT_LT(s.generalized_increments[1], 0.f);
  // A substep moves the links; a new preparation without multibodies
  // empties everything again.
  s.generalized_velocities[0] = 2.f;
  s.update_multibodies(0.5f, true, bodies, set);
  // Dof 0 moves the root along x: 2 m/s for 0.5 s is 1 m, and the last link, which began at x = 3,
  // is carried along to 4.
  EXPECT_NEAR(bodies.index(island[3]).next_position.translation.x, 1.f + 3.f, 1e-5f);
  SolverBodies plain;
  plain.prepare(island, 0, bodies, 0.5f);
  EXPECT_TRUE(plain.multibodies.empty());
  EXPECT_TRUE(plain.generalized_velocities.empty());
}

}  // namespace
}  // namespace kelvo::physics
