/*
 * Checks link poses, link velocities and jacobians on small multibodies whose bodies have mass but
 * no colliders. Each test changes a body or a joint directly, reruns forward_kinematics and looks
 * at what followed. Results reach the bodies in a fixed order: forward_kinematics computes link
 * poses, write_link_poses copies them out with the world mass, and update_link_velocities derives
 * body velocities from the generalized ones. Tests that read jacobian rows also assemble the mass
 * matrix first, because each row is stored together with its mass-weighted copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fw/testing/fatal.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics {
namespace {

// Step length for assemble_mass_matrix only; the finite-difference test moves the joints by its
// own, shorter h.
constexpr float DT = 1.f / 60.f;


// The tolerance is absolute and applies to each component, so callers with large vectors scale it
// themselves.
void expect_vec_near(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Mask 0x1f locks five of six axes and leaves the rotation about z, so the free root's 6 entries
// and two hinges make 8.
TEST(MultibodyKinematics, a_root_made_fixed_drops_its_six_entries_and_gets_them_back_as_zeros) {
  MultibodyBodies w;
  const Isometry pose{Quat::from_axis_angle({0.f, 1.f, 0.f}, 0.4f), {1.f, 2.f, 3.f}};
  const RigidBodyHandle root = w.add(pose);
  Multibody mb = multibody_tree({root, w.add({}), w.add({})}, {0, 0, 1}, GenericJoint::with_locked_axes(0x1f));
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  ASSERT_EQ(mb.dof_count, 8u);
  // Entries 6 and 7 belong to the two hinges, behind the root's six. Marking them shows whether
  // they keep their values when the root's block goes away: 6 must become 0, and 7 must become 1.
  mb.damping[6] = 0.7f;
  mb.velocities[7] = 0.3f;
  // Only the body's kind changes here; the multibody picks it up in the next forward_kinematics
  // call.
  w.bodies.index_mut_internal(root).kind = RigidBodyKind::Fixed;
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  EXPECT_FALSE(mb.root_dynamic);
  EXPECT_EQ(mb.dof_count, 2u);
  EXPECT_EQ(mb.damping.len(), 2u);
  EXPECT_EQ(mb.frictions.len(), 2u);
  EXPECT_EQ(mb.damping[0], 0.7f);
  EXPECT_EQ(mb.velocities[1], 0.3f);
  EXPECT_EQ(mb.links[1].assembly_id, 0u);
  EXPECT_EQ(mb.links[2].assembly_id, 1u);
  // A fixed root locks all six axes and keeps its pose in local_frame1, so it needs no coordinates
  // to stay where the body is.
  EXPECT_EQ(mb.links[0].joint.data.locked_axes, 0x3f);
  EXPECT_EQ(mb.links[0].joint.data.local_frame1, pose);
  EXPECT_EQ(mb.links[0].world_pose, pose);
  EXPECT_EQ(mb.link_jacobians[2].ncols(), 2u);

  // Turning the root dynamic again inserts six entries in front, which moves the hinge entries
  // back to 6 and 7.
  w.bodies.index_mut_internal(root).kind = RigidBodyKind::Dynamic;
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  EXPECT_TRUE(mb.root_dynamic);
  EXPECT_EQ(mb.dof_count, 8u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(mb.damping[k], 0.f) << k;  // not the initial 0.1
    EXPECT_EQ(mb.velocities[k], 0.f) << k;
  }
  EXPECT_EQ(mb.damping[6], 0.7f);
  EXPECT_EQ(mb.links[1].assembly_id, 6u);
  EXPECT_EQ(mb.links[0].joint.data.locked_axes, 0);
  // The free root now holds its pose in its own coordinates: the x translation of 1 in the first
  // one, and the rotation in joint_rotation.
  EXPECT_EQ(mb.links[0].joint.coordinates[0], 1.f);
  EXPECT_EQ(mb.links[0].joint.joint_rotation, pose.rotation);
}

TEST(MultibodyKinematics, taking_the_body_pose_carries_a_fixed_root_articulation) {
  MultibodyBodies w;
  const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
  Multibody mb = multibody_tree({root, w.add({}), w.add({})}, {0, 0, 1}, GenericJoint::with_locked_axes(0x1f));
  // Each hinge sits one unit along its parent's x axis, so with no rotation link 2 starts at (2,
  // 0, 0).
  mb.links[1].joint.data.local_frame1.translation = {1.f, 0.f, 0.f};
  mb.links[2].joint.data.local_frame1.translation = {1.f, 0.f, 0.f};
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  const Isometry before = mb.links[2].world_pose;
  // A quarter turn about z, then 5 up: link 2 goes from (2, 0, 0) to (0, 2, 0) and ends at (0, 7,
  // 0).
  const Isometry move{Quat::from_axis_angle({0.f, 0.f, 1.f}, 1.5707964f), {0.f, 5.f, 0.f}};
  w.bodies.index_mut_internal(root).position = move;
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  expect_vec_near(mb.links[2].world_pose.translation, move.transform_point(before.translation), 1e-5f, "moved");
  // Poses reach the bodies; next-only leaves the position alone.
  mb.write_link_poses(w.bodies, true, true);
  EXPECT_EQ(w.bodies.index(mb.links[2].body).next_position, mb.links[2].world_pose);
  EXPECT_NE(w.bodies.index(mb.links[2].body).position, mb.links[2].world_pose);
  // With the last argument false the current position is written too, which is the form settle
  // uses.
  mb.write_link_poses(w.bodies, true, false);
  EXPECT_EQ(w.bodies.index(mb.links[2].body).position, mb.links[2].world_pose);
}

TEST(MultibodyKinematics, a_quarter_turn_of_the_first_hinge_turns_every_descendant) {
  MultibodyBodies w;
  const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
  Multibody mb = multibody_tree({root, w.add({}), w.add({}), w.add({})}, {0, 0, 1, 2}, GenericJoint::with_locked_axes(0x1f));
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  // All joint frames are identity, so every link starts exactly on the root and a later difference
  // can come only from the joint.
  for (const MultibodyLink& l : mb.links) EXPECT_EQ(l.world_pose, mb.links[0].world_pose);
  const Quat quarter = Quat::from_axis_angle({0.f, 0.f, 1.f}, 1.5707964f);
  mb.links[1].joint.joint_rotation = quarter;
  mb.links[2].joint.coordinates[5] = 1.f;  // the angle alone does not enter the pose
  // Passing false is enough, as only joint state changed and the root body did not move.
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, false));
  // q and -q are the same rotation, so the absolute dot product is compared with 1 rather than the
  // components.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(std::fabs(geometry::dot(mb.links[i].world_pose.rotation, quarter)), 1.f, 1e-6f) << i;
}

TEST(MultibodyKinematics, a_fixed_root_writes_zero_velocity_and_links_follow_their_joints) {
  MultibodyBodies w;
  const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
  const RigidBodyHandle link = w.add({});
  Multibody mb = multibody_tree({root, link}, {0, 0}, GenericJoint::with_locked_axes(0x1f));
  // The hinge lies at x = -1 in the link's frame, which puts the link's centre one unit from the
  // axis.
  mb.links[1].joint.data.local_frame2.translation = {-1.f, 0.f, 0.f};
  // A stale velocity on the fixed body, which update_link_velocities must overwrite with zero.
  w.bodies.index_mut_internal(root).linvel = {1.f, 2.f, 3.f};
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  mb.write_link_poses(w.bodies, true, false);
  // A fixed root owns no entries, so index 0 is the hinge. At 2 rad/s about z with an arm of (1,
  // 0, 0), the centre moves at (0, 2, 0).
  mb.velocities[0] = 2.f;
  mb.update_link_velocities(w.bodies);
  EXPECT_EQ(w.bodies.index(root).linvel, Vec3{});
  EXPECT_EQ(w.bodies.index(root).angvel, Vec3{});
  expect_vec_near(w.bodies.index(link).angvel, {0.f, 0.f, 2.f}, 1e-6f, "angular");
  expect_vec_near(w.bodies.index(link).linvel, {0.f, 2.f, 0.f}, 1e-6f, "linear");
}

TEST(MultibodyKinematics, a_non_root_link_that_is_not_dynamic_leaves_the_multibody_untouched) {
  MultibodyBodies w;
  const RigidBodyHandle link = w.add({});
  Multibody mb = multibody_tree({w.add({}), link}, {0, 0}, GenericJoint::with_locked_axes(0x1f));
  ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
  w.bodies.index_mut_internal(link).kind = RigidBodyKind::KinematicPositionBased;
  // Without this change an unchanged pose would prove nothing; a pass that ran would turn the link
  // by one radian.
  mb.links[1].joint.joint_rotation = Quat::from_axis_angle({0.f, 0.f, 1.f}, 1.f);
  const Isometry before = mb.links[1].world_pose;
  EXPECT_FALSE(mb.forward_kinematics(w.bodies, true));
  EXPECT_EQ(mb.links[1].world_pose, before);
  // The same call succeeds once the kind is restored, so the refusal left nothing behind that
  // blocks later passes.
  w.bodies.index_mut_internal(link).kind = RigidBodyKind::Dynamic;
  EXPECT_TRUE(mb.forward_kinematics(w.bodies, true));
  EXPECT_NE(mb.links[1].world_pose, before);
}

TEST(MultibodyKinematics, two_links_moving_as_one_give_an_exactly_zero_row) {
  MultibodyBodies w;
  const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
  // The two centres of mass are offset differently, so the torques differ and the cancellation is
  // not trivial.
  const RigidBodyHandle a = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Dynamic, {0.1f, 0.2f, 0.f});
  const RigidBodyHandle b = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Dynamic, {-0.3f, 0.f, 0.1f});
  Multibody mb = multibody_tree({root, a}, {0, 0}, GenericJoint::with_locked_axes(0x07));
  // All six axes locked: link 2 adds no degrees of freedom and moves rigidly with link 1.
  GenericJoint weld = GenericJoint::with_locked_axes(0x3f);
  weld.local_frame1 = {Quat::from_axis_angle({1.f, 0.f, 0.f}, 0.3f), {0.7f, 0.1f, 0.f}};
  weld.local_frame2.translation = {-0.4f, 0.f, 0.2f};
  mb.attach_subtree(Multibody::new_rooted(b), 1, MultibodyJoint(weld));
  mb.links[1].joint.joint_rotation = Quat::from_axis_angle(geometry::normalize(Vec3{1.f, 1.f, 0.f}), 0.6f);
  w.settle(mb);
  mb.assemble_mass_matrix(DT, w.bodies);
  const Point3 p{0.9f, -0.3f, 0.4f};
  const Vec3 f = geometry::normalize(Vec3{0.3f, -1.f, 0.2f});
  // One force at one world point p, with its torque taken about each link's own centre of mass.
  // These centres are current only because settle wrote the poses.
  const Vec3 ta = cross(p - w.bodies.index(a).world_center_of_mass, f);
  const Vec3 tb = cross(p - w.bodies.index(b).world_center_of_mass, f);
  DVector jac(2 * mb.dof_count);
  std::size_t pos = 0;
  mb.two_link_jacobian(1, f, ta, 2, f, tb, pos, jac);
  EXPECT_EQ(pos, 2u * mb.dof_count);
  // The row is the difference between the two links' parts. Comparing with exactly zero means
  // rounding residue must not survive as a tiny row.
  for (std::size_t k = 0; k < jac.len(); ++k) EXPECT_EQ(jac[k], 0.f) << k;
  // A force on one link only stays.
  pos = 0;
  mb.two_link_jacobian(1, {}, {}, 2, f, tb, pos, jac);
  float sum = 0.f;
  for (std::size_t k = 0; k < mb.dof_count; ++k) sum += std::fabs(jac[k]);
  // Guards the other side: a real row must not be flushed to zero along with the residue.
  EXPECT_GT(sum, 0.1f);
}

TEST(MultibodyKinematics, point_jacobians_match_link_velocities_and_finite_differences) {
  // A fixed seed repeats the same sequence on each run, so a failing round can be run again.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  // Locked-axis masks, with bits 0 to 2 linear and 3 to 5 angular: ball, three single hinges, two
  // sliders, free and weld.
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x37, 0x3b, 0x3e, 0x00, 0x3f};
  for (int round = 0; round < 25; ++round) {
    MultibodyBodies w;
    const std::size_t count = 1 + rng() % 6;
    std::vector<RigidBodyHandle> bodies{w.add({Quat::from_axis_angle({0.f, 1.f, 0.f}, u(rng)), {u(rng), u(rng), u(rng)}})};
    for (std::size_t i = 1; i < count; ++i)
      bodies.push_back(w.add({}, 1.f, {1.f, 2.f, 1.5f}, RigidBodyKind::Dynamic, {u(rng), u(rng), u(rng)}));
    Multibody mb = Multibody::new_rooted(bodies[0]);
    for (std::size_t i = 1; i < count; ++i) {
      GenericJoint g = GenericJoint::with_locked_axes(kinds[rng() % 8]);
      // The axis has z fixed at 1, so it can't be the zero vector, which has no direction to
      // normalize to.
      g.local_frame1 = {Quat::from_axis_angle(geometry::normalize(Vec3{u(rng), u(rng), 1.f}), u(rng)), {u(rng), u(rng), u(rng)}};
      g.local_frame2.translation = {u(rng), u(rng), u(rng)};
      // The parent index is drawn below i, so parents come before their children, as the link
      // order requires.
      mb.attach_subtree(Multibody::new_rooted(bodies[i]), static_cast<std::uint32_t>(rng() % i), MultibodyJoint(g));
    }
    // This first pass must come before the velocities are filled, since it sets up the free root's
    // six entries; settle then carries the random values to the bodies.
    ASSERT_TRUE(mb.forward_kinematics(w.bodies, true));
    for (std::size_t k = 0; k < mb.dof_count; ++k) mb.velocities[k] = u(rng);
    w.settle(mb);
    mb.assemble_mass_matrix(DT, w.bodies);
    const float h = 1e-3f;
    std::vector<Point3> com0;
    for (const MultibodyLink& l : mb.links) com0.push_back(w.bodies.index(l.body).world_center_of_mass);
    DVector jac(2 * mb.dof_count);
    for (std::uint32_t i = 0; i < mb.links.size(); ++i) {
      const RigidBody& b = w.bodies.index(mb.links[i].body);
      for (int axis = 0; axis < 6; ++axis) {
        // One unit direction per pass: axis 1 is a force along y, axis 4 a torque about y.
        Vec3 f;
        Vec3 t;
        (axis < 3 ? f : t)[axis % 3] = 1.f;
        std::size_t pos = 0;
        const auto [jw, jv] = mb.point_jacobian(i, f, t, pos, jac);
        // The row times the generalized velocities must equal the same force and torque applied to
        // the body's own velocities.
        const float expected = dot(f, b.linvel) + dot(t, b.angvel);
        EXPECT_NEAR(jv, expected, 1e-4f * (1.f + std::fabs(expected))) << round << " link " << i << " axis " << axis;
        // A row multiplied by its mass-weighted copy can't be negative; the small slack covers
        // rounding.
        EXPECT_GE(jw, -1e-6f);
      }
    }
    // Moving the coordinates a little moves each centre of mass by its
    // velocity × h.
    std::vector<Vec3> lin;
    // Saved before the joints move, because the difference below is compared with the velocity at
    // the start.
    for (const MultibodyLink& l : mb.links) lin.push_back(w.bodies.index(l.body).linvel);
    for (MultibodyLink& l : mb.links)
      l.joint.integrate(h, mb.velocities.rows(l.assembly_id, l.joint.dof_count()));
    // Here false matters: true would take the root's pose from its body and lose the motion just
    // integrated.
    ASSERT_TRUE(mb.forward_kinematics(w.bodies, false));
    mb.write_link_poses(w.bodies, true, false);
    for (std::size_t i = 0; i < mb.links.size(); ++i) {
      // A one-sided difference has an error that grows with h, hence the loose tolerance of about
      // two percent.
      const Vec3 fd = (w.bodies.index(mb.links[i].body).world_center_of_mass - com0[i]) / h;
      expect_vec_near(fd, lin[i], 2e-2f * (1.f + norm(lin[i])), "round " + std::to_string(round) + " link " + std::to_string(i));
    }
  }
}

TEST(MultibodyKinematics, a_kinematic_joint_gets_no_weighted_entries) {
  MultibodyBodies w;
  const RigidBodyHandle root = w.add({}, 1.f, {1.f, 1.f, 1.f}, RigidBodyKind::Fixed);
  Multibody mb = multibody_tree({root, w.add({}), w.add({})}, {0, 0, 1}, GenericJoint::with_locked_axes(0x1f));
  mb.links[1].joint.kinematic = true;
  mb.links[2].joint.data.local_frame1.translation = {1.f, 0.f, 0.f};
  // Link 2's centre ends up at x = 2, two units from the first hinge and one from the second, so
  // an upward force turns both.
  mb.links[2].joint.data.local_frame2.translation = {-1.f, 0.f, 0.f};
  w.settle(mb);
  mb.assemble_mass_matrix(DT, w.bodies);
  DVector jac(2 * mb.dof_count);
  std::size_t pos = 0;
  mb.point_jacobian(2, {0.f, 1.f, 0.f}, {}, pos, jac);
  EXPECT_NE(jac[0], 0.f);  // the row sees the kinematic hinge
  EXPECT_EQ(jac[2], 0.f);  // the weighted row does not
  EXPECT_NE(jac[3], 0.f);
  // Nothing to weigh: no row.
  Multibody fixed = Multibody::new_rooted(root);
  ASSERT_TRUE(fixed.forward_kinematics(w.bodies, true));
  pos = 0;
  EXPECT_EQ(fixed.point_jacobian(0, {1.f, 0.f, 0.f}, {}, pos, jac), (std::pair<float, float>{0.f, 0.f}));
  // With no degrees of freedom, the write position must stay put.
  EXPECT_EQ(pos, 0u);
}

TEST(MultibodyKinematics, broken_link_trees_are_internal_errors) {
  MultibodyBodies w;
  Multibody mb = multibody_tree({w.add({}), w.add({})}, {0, 0}, GenericJoint::with_locked_axes(0x1f));
  // A link must come after its parent, so naming itself breaks the order.
  mb.links[1].parent = 1;
  EXPECT_FATAL(mb.forward_kinematics(w.bodies, true), "Internal error: circular rigid body dependency.");
  // Index 5 lies outside the two links and must be caught before it is used.
  mb.links[1].parent = 5;
  EXPECT_FATAL(mb.forward_kinematics(w.bodies, true), "Invalid parent index.");
}

}  // namespace
}  // namespace kelvo::physics
