/*
 * Checks the solver rows made for impulse joints that touch a multibody link and for a link's own
 * limits, motors, friction and couplings. A builder first counts the rows and reserves jacobian
 * space by advancing running totals that the caller passes in; the row assembly then fills that
 * space through an offset of its own. The tests compare both halves with hand-counted sizes, and
 * two of them step a whole world to see the joints hold. Degree-of-freedom counts are read after
 * forward kinematics, which removes those of a fixed root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvo/physics/dynamics/joint/multibody_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/solver/generic_joint_builder.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "multibody_world.hpp"

namespace kelvo::physics {
namespace {

// No contacts: only the joints act.
RigidBodyHandle ball(PhysicsWorld& w, RigidBodyKind kind, Vec3 at) { return test::ball_body(w, kind, at); }

using test::joint_at;

// A fixed anchor and a link on a ball joint under it: a three-degree-of-
// freedom multibody.
struct BallLinkWorld {
  PhysicsWorld w;
  RigidBodyHandle anchor, link, free;
  // The three bodies must exist before the joint that names them. Failures are reported with
  // EXPECT because the fatal ASSERT macros cannot be used in a constructor.
  BallLinkWorld() {
    anchor = ball(w, RigidBodyKind::Fixed, {0.f, 1.f, 0.f});
    link = ball(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f});
    free = ball(w, RigidBodyKind::Dynamic, {0.3f, 0.f, 0.f});
    // Mask 0x07 locks the three linear axes and leaves the three rotations, hence three degrees of
    // freedom.
    EXPECT_TRUE(w.multibody_joints.insert(anchor, link, joint_at(w, anchor, link, {0.f, 1.f, 0.f}, 0x07), false, true));
    // The fixed root drops its six degrees of freedom.
    w.multibody_joints.get_multibody_mut(w.multibody_joints.get(link)->multibody)->forward_kinematics(w.bodies, false);
  }
  // Looks the multibody up again on each call instead of holding a pointer, so it stays right if
  // the set moves its storage.
  const Multibody& multibody() const { return *w.multibody_joints.get_multibody(w.multibody_joints.get(link)->multibody); }
};

TEST(GenericJointRows, an_impulse_joint_between_a_link_and_a_free_body_holds) {
  BallLinkWorld s;
  s.w.impulse_joints.insert(s.link, s.free, joint_at(s.w, s.link, s.free, {0.15f, 0.f, 0.f}, 0x07), true);
  float largest = 0.f;
  for (int i = 0; i < 180; ++i) {
    ASSERT_TRUE(s.w.step());
    // The maximum over all steps is kept, so a joint that opens for a moment and closes again
    // still fails.
    largest = std::max(largest, scenes::largest_anchor_gap(s.w));
  }
  // The free ball hangs on the pendulum instead of falling away, and the
  // pair swings down together.
  EXPECT_LT(largest, 0.01f);
  const Vec3 link_at = s.w.bodies.index(s.link).position.translation;
  const Vec3 free_at = s.w.bodies.index(s.free).position.translation;
  // The link's position follows from its joint coordinates, so the distance to the anchor is held
  // more tightly than the 0.01 granted to the impulse joint.
  EXPECT_NEAR(norm(link_at - Vec3{0.f, 1.f, 0.f}), 1.f, 1e-3f);
  EXPECT_GT(free_at.y, -1.f);
  // The weight hung on the +x side turns the pair about the anchor, which carries the link towards
  // −x.
  EXPECT_LT(link_at.x, -0.01f);
  EXPECT_GT(s.w.pipeline.solver().joint_constraints().generic_rows.size(), 0u);
}

// The solver's joint row count takes in the generic rows beside the rows
// of joints between plain bodies.
TEST(GenericJointRows, the_joint_row_count_includes_the_generic_rows) {
  BallLinkWorld s;
  s.w.impulse_joints.insert(s.link, s.free, joint_at(s.w, s.link, s.free, {0.15f, 0.f, 0.f}, 0x07), true);
  const RigidBodyHandle a = ball(s.w, RigidBodyKind::Dynamic, {3.f, 0.f, 0.f});
  const RigidBodyHandle b = ball(s.w, RigidBodyKind::Dynamic, {3.3f, 0.f, 0.f});
  // Neither end is a link, so these three rows are counted outside generic_rows: 3 + 3 = 6 in
  // total.
  s.w.impulse_joints.insert(a, b, joint_at(s.w, a, b, {3.15f, 0.f, 0.f}, 0x07), true);
  ASSERT_TRUE(s.w.step());
  const StagedIslandSolver& solver = s.w.pipeline.solver();
  // Three locked linear axes each.
  EXPECT_EQ(solver.joint_constraints().generic_rows.size(), 3u);
  EXPECT_EQ(solver.joint_row_count(), 6u);
}

TEST(GenericJointRows, a_locked_joint_to_a_three_dof_link_reserves_six_rows_of_nine_dofs) {
  BallLinkWorld s;
  ImpulseJoint j;
  j.data = GenericJoint::with_locked_axes(0x3F);
  j.body1 = s.free;
  j.body2 = s.link;
  // No step has run, so the solver indices are filled in by hand. NO_INDEX, used further down,
  // marks a side without solver velocity.
  j.solver_bodies = {0, 1};
  ASSERT_EQ(s.multibody().dof_count, 3u);
  GenericJointBuilder b;
  // Running totals: generate reads them as the place where its own rows begin and then advances
  // them.
  std::uint64_t jacobians = 0;
  std::uint64_t rows = 0;
  geometry::DVector buffer;
  GenericJointBuilder::generate(4, j, s.w.bodies, s.w.multibody_joints, nullptr, b, jacobians, buffer, rows);
  EXPECT_EQ(b.tag, static_cast<std::uint8_t>(GenericSideKind::Rigid));
  EXPECT_EQ(b.kinds[1], GenericSideKind::Link);
  EXPECT_EQ(b.ndofs, 9u);
  EXPECT_EQ(rows, 6u);
  // The rigid side brings 6 degrees of freedom and the link 3. Each row stores two vectors of that
  // length, so 6 rows · 2 · 9 = 108.
  EXPECT_EQ(jacobians, 108u);
  EXPECT_GE(buffer.len(), 108u);

  // Both sides fixed: no builder, no counter moves.
  j.body1 = s.anchor;
  j.body2 = s.anchor;
  j.solver_bodies = {NO_INDEX, NO_INDEX};
  // The counters are passed on with their old values, so finding 6 and 108 again shows that a
  // joint without a moving side reserves nothing.
  GenericJointBuilder none;
  GenericJointBuilder::generate(5, j, s.w.bodies, s.w.multibody_joints, nullptr, none, jacobians, buffer, rows);
  EXPECT_EQ(none.tag, GenericJointBuilder::EMPTY);
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(jacobians, 108u);
}

TEST(GenericJointRows, a_link_with_limit_motor_friction_and_a_coupling_has_five_own_rows) {
  PhysicsWorld w;
  const RigidBodyHandle anchor = ball(w, RigidBodyKind::Fixed, {});
  const RigidBodyHandle link = ball(w, RigidBodyKind::Dynamic, {0.5f, 0.f, 0.f});
  // LinX and AngZ free; LinX limited and motorised.
  GenericJoint j = joint_at(w, anchor, link, {0.f, 0.f, 0.f}, 0x1e);
  // Mask 0x1e sets bits 1 to 4, which leaves bit 0 (LinX) and bit 5 (AngZ) as the two degrees of
  // freedom.
  j.set_limits(JointAxis::LinX, -0.5f, 0.5f);
  j.motor_axes = 0x01;
  j.motors[0].target_vel = 1.f;
  j.motors[0].damping = 1.f;
  ASSERT_TRUE(w.multibody_joints.insert(anchor, link, j, false, true));
  const MultibodyLinkEntry e = *w.multibody_joints.get(link);
  Multibody& mb = *w.multibody_joints.get_multibody_mut(e.multibody);
  // Has to run before the frictions are set: once the root's six degrees are gone, indices 0 and 1
  // belong to this link's two free axes.
  mb.forward_kinematics(w.bodies, false);
  ASSERT_EQ(mb.dof_count, 2u);
  mb.frictions[0] = 0.5f;
  mb.frictions[1] = 0.5f;
  // One limit row, one motor row and one friction row for each of the two degrees of freedom make
  // 4; the coupling below adds the fifth.
  EXPECT_EQ(link_row_count(w.multibody_joints, e.multibody, e.link), 4u);
  mb.add_coupling({e.link, 0, 0, e.link, 1, 5, 1.f, 0.f});
  EXPECT_EQ(link_row_count(w.multibody_joints, e.multibody, e.link), 5u);
  GenericJointBuilder b;
  // Starting away from zero shows that the builder records the totals it was given as its first
  // row and first jacobian, then adds its share: 3 + 5 = 8 rows and 10 + 5 · 2 · 2 = 30 entries.
  std::uint64_t jacobians = 10;
  std::uint64_t rows = 3;
  geometry::DVector buffer;
  ASSERT_TRUE(GenericJointBuilder::generate_link(w.multibody_joints, e.multibody, e.link, b, jacobians, buffer, rows));
  EXPECT_EQ(b.tag, GenericJointBuilder::LINK);
  EXPECT_EQ(b.first_row, 3u);
  EXPECT_EQ(b.first_jacobian, 10u);
  EXPECT_EQ(rows, 8u);
  EXPECT_EQ(jacobians, 10u + 5u * 2u * 2u);

  // Without limits, motors, friction and couplings the link has no rows.
  mb.couplings.clear();
  mb.frictions[0] = mb.frictions[1] = 0.f;
  // Clearing the masks is enough; the limit range and motor settings may stay in the joint because
  // an axis without its bit produces no row.
  mb.links[e.link].joint.data.limit_axes = 0;
  mb.links[e.link].joint.data.motor_axes = 0;
  GenericJointBuilder empty;
  EXPECT_FALSE(GenericJointBuilder::generate_link(w.multibody_joints, e.multibody, e.link, empty, jacobians, buffer, rows));
  EXPECT_EQ(empty.tag, GenericJointBuilder::EMPTY);
  EXPECT_EQ(rows, 8u);
}

// The reservation and the assembly agree for masks whose axes are both
// locked and limited, motorised and limited, or coupled: one row per set
// bit, nothing written past the reservation.
TEST(GenericJointRows, the_assembly_writes_exactly_the_rows_reserved) {
  struct Case {
    std::uint8_t locked, limited, motorised, coupled;
  };
  // Bits 0 to 2 are the linear axes and bits 3 to 5 the angular ones. In {0x07, 0x30, 0x00, 0x30},
  // for instance, the translation is locked while two angular axes are limited together as a
  // coupled pair.
  const Case cases[] = {
      {0x3F, 0x00, 0x00, 0x00}, {0x3F, 0x08, 0x00, 0x00}, {0x07, 0x38, 0x38, 0x00},
      {0x00, 0x3F, 0x3F, 0x00}, {0x07, 0x30, 0x00, 0x30}, {0x1F, 0x20, 0x20, 0x06},
  };
  JointBody rigid;
  rigid.inv_mass = {1.f, 1.f, 1.f};
  rigid.inv_inertia = geometry::SymMat3::identity();
  rigid.solver_vel = 0;
  const GenericJointSide side1{GenericSideKind::Rigid, nullptr, 0, rigid};
  // The default side is a static one and adds no degrees of freedom, so a row here spans the 6 of
  // the rigid side.
  const GenericJointSide side2{};
  IntegrationParameters params;
  params.dt = 1.f / 60.f;
  for (const Case& c : cases) {
    GenericJoint j;
    j.locked_axes = c.locked;
    j.limit_axes = c.limited;
    j.motor_axes = c.motorised;
    j.coupled_axes = c.coupled;
    for (JointLimits& l : j.limits) l = {-0.1f, 0.1f, 0.f};
    const std::size_t reserved = generic_joint_row_count(j);
    // Sized to the reservation exactly, 12 = 2 · 6 entries a row, leaving no slack to hide an
    // extra row.
    geometry::DVector jac(reserved * 12);
    std::vector<GenericJointRow> rows(reserved);
    std::size_t offset = 0;
    const std::size_t n = GenericJointRow::build_joint_rows(params, 7, side1, side2, Isometry{},
                                                            Isometry::from_translation({0.f, 0.05f, 0.f}), j, jac,
                                                            offset, rows);
    EXPECT_EQ(n, reserved) << int(c.locked) << " " << int(c.limited);
    EXPECT_EQ(offset, reserved * 12);
    for (const GenericJointRow& r : rows) {
      // The id 7 handed to the assembly must turn up in all reserved rows, not just the first
      // ones.
      EXPECT_EQ(r.joint_id, 7u);
      EXPECT_EQ(r.ndofs1, 6u);
      EXPECT_EQ(r.ndofs2, 0u);
      EXPECT_GT(r.inv_lhs, 0.f);
    }
  }
}

TEST(GenericJointRows, angular_motor_error_takes_the_shorter_way_and_zero_dt_bounds_it_to_nothing) {
  JointBody rigid;
  rigid.inv_mass = {1.f, 1.f, 1.f};
  rigid.inv_inertia = geometry::SymMat3::identity();
  rigid.solver_vel = 0;
  const GenericJointSide side1{};
  const GenericJointSide side2{GenericSideKind::Rigid, nullptr, 0, rigid};
  GenericJoint j;
  // Bit 3 is the first angular axis, so its motor is motors[3].
  j.motor_axes = 0x08;
  // imag x of conj(q1)·q2 is 0.6; sin(target/2) = −0.8.
  j.motors[3].target_pos = 2.f * std::asin(-0.8f);
  j.motors[3].stiffness = 1.f;
  const Isometry frame2{Quat{0.6f, 0.f, 0.f, 0.8f}, {}};
  IntegrationParameters params;
  params.dt = 0.5f;
  geometry::DVector jac(12);
  std::vector<GenericJointRow> rows(1);
  std::size_t offset = 0;
  // The raw error is 0.6 − (−0.8) = 1.4. Since a quaternion and its negative are the same
  // rotation, 1.4 − 2 = −0.6 is equally valid and smaller, and −0.6 · 2 gives −1.2.
  ASSERT_EQ(GenericJointRow::build_joint_rows(params, 0, side1, side2, Isometry{}, frame2, j, jac, offset, rows), 1u);
  // e = 1.4, e′ = −0.6: the error is −0.6 and erp_inv_dt = 1 / dt = 2.
  EXPECT_NEAR(rows[0].rhs, -1.2f, 1e-5f);
  EXPECT_EQ(rows[0].writeback, (WritebackId{WritebackKind::MotorImpulse, 3}));
  EXPECT_EQ(rows[0].ndofs1, 0u);
  EXPECT_EQ(rows[0].solver_id1, -1);

  params.dt = 0.f;
  // The jacobian buffer holds a single row, so the second build has to start at its beginning
  // again.
  offset = 0;
  ASSERT_EQ(GenericJointRow::build_joint_rows(params, 0, side1, side2, Isometry{}, frame2, j, jac, offset, rows), 1u);
  EXPECT_EQ(rows[0].impulse_bounds[0], 0.f);
  // The comparison above accepts −0 as 0, so the sign of the lower bound needs a check of its own.
  EXPECT_TRUE(std::signbit(rows[0].impulse_bounds[0]));
  EXPECT_EQ(rows[0].impulse_bounds[1], 0.f);
}

TEST(GenericJointRows, two_links_of_one_multibody_get_one_sided_rows_on_their_jacobian_difference) {
  PhysicsWorld w;
  const RigidBodyHandle anchor = ball(w, RigidBodyKind::Fixed, {0.f, 1.f, 0.f});
  const RigidBodyHandle a = ball(w, RigidBodyKind::Dynamic, {0.f, 0.f, 0.f});
  const RigidBodyHandle b = ball(w, RigidBodyKind::Dynamic, {0.f, -1.f, 0.f});
  ASSERT_TRUE(w.multibody_joints.insert(anchor, a, joint_at(w, anchor, a, {0.f, 1.f, 0.f}, 0x07), false, true));
  ASSERT_TRUE(w.multibody_joints.insert(a, b, joint_at(w, a, b, {0.f, -0.5f, 0.f}, 0x07), false, true));
  Multibody& mb = *w.multibody_joints.get_multibody_mut(w.multibody_joints.get(a)->multibody);
  // Kinematics comes before the mass matrix, which is then built for the degrees of freedom left
  // after the fixed root has dropped its own: 3 + 3 = 6.
  mb.forward_kinematics(w.bodies, false);
  mb.assemble_mass_matrix(1.f / 60.f, w.bodies);
  const std::uint32_t la = w.multibody_joints.get(a)->link;
  const std::uint32_t lb = w.multibody_joints.get(b)->link;
  const std::size_t n = mb.dof_count;
  ASSERT_EQ(n, 6u);
  GenericJointSide s1{GenericSideKind::Link, &mb, la, {}};
  GenericJointSide s2{GenericSideKind::Link, &mb, lb, {}};
  JointRow base;
  base.lin_jac = {1.f, 0.f, 0.f};
  base.ang_jac1 = {0.f, 0.f, 0.2f};
  base.ang_jac2 = {0.f, 0.f, -0.3f};
  // The row under test uses the first 2n entries and the two reference jacobians the next 4n, so
  // 36 of the 48 are used.
  geometry::DVector jac(8 * n);
  std::size_t offset = 0;
  const GenericJointRow r = GenericJointRow::lock_jacobians(base, jac, offset, s1, s2);
  EXPECT_EQ(offset, 2 * n);
  // Both links move with the same generalised velocities, so one combined jacobian on the second
  // side is enough. The first side keeps zero length and the same start index.
  EXPECT_EQ(r.ndofs1, 0u);
  EXPECT_EQ(r.solver_id1, -1);
  EXPECT_EQ(r.ndofs2, n);
  EXPECT_EQ(r.j_id1, r.j_id2);
  std::size_t at = 2 * n;
  mb.point_jacobian(la, base.lin_jac, base.ang_jac1, at, jac);
  mb.point_jacobian(lb, base.lin_jac, base.ang_jac2, at, jac);
  // The sign is second link minus first: entries from 4n belong to lb and those from 2n to la.
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(jac[k], jac[4 * n + k] - jac[2 * n + k], 1e-6f) << k;
}

}  // namespace
}  // namespace kelvo::physics
